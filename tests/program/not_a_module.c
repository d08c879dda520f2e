/* A shared library that loads but is no visual module: no QueryModule. */
int NotQueryModule(void) { return 0; }
