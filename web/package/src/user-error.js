// A refusal the page says to the person in its own words (a file it cannot
// read, a value out of bounds), as against a fault of the page itself.
export class UserError extends Error {}
