#include "module/visual_state.h"

// constinit: the compiler must place every initial value in the image, so no
// constructor runs when the library is loaded.
constinit VisualState visualState = initialVisualState;
