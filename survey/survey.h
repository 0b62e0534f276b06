#pragma once
// Site survey: scans and their result file. Not built yet. No other group
// calls into it so far; when one does, the routine is declared here and its
// stand-in goes into survey/pending.cpp.
