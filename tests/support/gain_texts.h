// The table of gain texts every front end must judge alike
// (gain_texts.txt), read for the C++ tests. QUILLMERE_GAIN_TEXTS names the
// file; a case is taken as "passages", "track", "fixed:N" or "refused".
#ifndef QUILLMERE_TESTS_GAIN_TEXTS_H
#define QUILLMERE_TESTS_GAIN_TEXTS_H

#include "judged_texts.h"

using GainText = JudgedText;
using GainTexts = JudgedTexts;

inline GainTexts ReadGainTexts() { return ReadJudgedTexts(QUILLMERE_GAIN_TEXTS); }

#endif
