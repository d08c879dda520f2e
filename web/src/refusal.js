// A refusal the page says to the person in its own words (a file it cannot
// read, a value out of bounds), as against a fault of the page itself.
import { QuillmereError } from 'quillmere';

export class Refusal extends Error {}

// Whether `error` is said to the person as it stands: the page's own
// refusal, or the package's of an option, a song or a codec.
export const isRefusal = (error) =>
  error instanceof Refusal || (error instanceof QuillmereError && ['option', 'source', 'codec'].includes(error.code));
