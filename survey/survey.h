#pragma once
// Site survey: scans for wireless networks and leaves the result in
// "/tmp/site_survey" (256 records of 248 bytes, docs/survey.md).

// `service site_survey main [<ifname>]`: 0 after a survey that wrote the
// file, -1 when the legacy driver's scan could not be read.
int site_survey_main(int argc, char **argv);
