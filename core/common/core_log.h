#pragma once

#include <cstdio>

// The core's log stream (standard error when null) and its level; loader log
// lines are written only above level 0. Nothing raises the level by default.
extern int g_log_level;
extern std::FILE* g_c64_log_file;
// Writes the local time stamp and the tag ("[LOAD] ") to the core's log
// stream and returns the stream; the caller tests the level first.
std::FILE* begin_core_log_line(const char* tag);
