// The executor's keyword tests in their fixed order. A statement plugs in by
// naming its handler in its entry; entries without a handler are skipped, so
// the text goes on to the assignment and the first-word classification
// (which reports a known BASIC word as not implemented).
#include "core/softkernal/basic/basic_executor.h"
#include "core/softkernal/basic/basic_print_input.h"
#include "core/softkernal/basic/basic_statement_data.h"
#include "core/softkernal/basic/basic_statement_file.h"
#include "core/softkernal/basic/basic_statement_flow.h"
#include "core/softkernal/basic/basic_statement_graphics.h"
#include "core/softkernal/basic/basic_statement_memory.h"
#include "core/softkernal/basic/basic_statement_screen.h"
#include "core/softkernal/basic/basic_statement_structured.h"
#include "core/softkernal/basic/basic_statement_words.h"
#include "core/softkernal/basic/basic_wedge.h"

namespace vantrel::softkernal {

namespace {

// P and E shorten the test kinds so each entry fits on one line. A P entry takes operands after
// its keyword, while an E entry matches only the keyword standing alone. That is how END A, CLR X
// or RETURN 5 get past this table to the first-word stage, where they become a syntax error.
constexpr auto P = BasicKeywordTest::Prefix;
constexpr auto E = BasicKeywordTest::Equal;
// The third field is this flag. kSimons entries are tried only while Simons' BASIC is on, and
// kAlways entries are tried in either mode. The flag means "needs Simons' BASIC", so kAlways is
// false.
constexpr bool kSimons = true;
constexpr bool kAlways = false;

// The tests run top to bottom and the first match wins, so a prefix entry must follow every longer
// keyword that starts with it. So PRINT AT and ? AT come before PRINT and ?, and PRINT#, INPUT#
// and GET# come before PRINT, INPUT and GET. The ON ERROR forms come before ON, which would
// otherwise take them. E entries such as DO, DONE and DO NULL cannot shadow one another, so their
// order is free. A keyword listed twice with different flags, like NO ERROR, is answered by
// whichever copy the current mode allows first.
constexpr BasicStatementEntry kStatements[] = {
    // Simons' BASIC: the PRINT AT forms and the colour statements.
    {"PRINT AT", P, kSimons, execute_print_at_statement},
    {"? AT", P, kSimons, execute_print_at_statement},
    {"COLOUR", P, kSimons, execute_colour_statement},
    {"COLOR", P, kSimons, execute_colour_statement},
    // Simons' BASIC statements accepted without effect.
    {"FLASH", P, kSimons, accept_without_effect},
    {"FCOL", P, kSimons, accept_without_effect},
    {"DELAY", P, kSimons, accept_without_effect},
    {"DETECT", P, kSimons, accept_without_effect},
    {"CHECK", P, kSimons, accept_without_effect},
    {"COLD", P, kSimons, accept_without_effect},
    // Simons' BASIC error trapping and loops.
    {"NO ERROR", P, kSimons, execute_no_error_statement},
    {"ON ERROR GOTO", P, kSimons, execute_on_error_statement},
    {"ON ERROR", P, kSimons, execute_on_error_statement},
    {"ERROR", P, kSimons, execute_on_error_statement},
    {"LOOP", P, kSimons, execute_loop_statement},
    {"END LOOP", P, kSimons, execute_end_loop_statement},
    {"EXIT", P, kSimons, execute_exit_statement},
    {"DIM", P, kAlways, execute_dim_statement},
    {"DATA", P, kAlways, execute_data_statement},
    {"RESTORE", P, kAlways, execute_restore_statement},
    {"READ", P, kAlways, execute_read_statement},
    {"CONT", E, kAlways, execute_cont_statement},
    {"NEW", E, kAlways, execute_new_statement},
    {"CLR", E, kAlways, execute_clr_statement},
    {"REM", P, kAlways, execute_rem_statement},
    {"END", E, kAlways, execute_end_statement},
    {"STOP", E, kAlways, execute_stop_statement},
    {"GOTO", P, kAlways, execute_goto_statement},
    {"FOR", P, kAlways, execute_for_statement},
    {"NEXT", P, kAlways, execute_next_statement},
    {"REPEAT", E, kSimons, execute_repeat_statement},
    {"DO", E, kSimons, execute_do_statement},
    {"DONE", E, kSimons, execute_done_statement},
    {"DO NULL", E, kSimons, execute_do_null_statement},
    {"DONULL", E, kSimons, execute_do_null_statement},
    {"UNTIL", P, kSimons, execute_until_statement},
    {"PROC", P, kSimons, execute_proc_statement},
    {"END PROC", E, kSimons, execute_end_proc_statement},
    {"ENDPROC", E, kSimons, execute_end_proc_statement},
    {"EXEC", P, kSimons, execute_exec_statement},
    {"IF", P, kAlways, execute_if_statement},
    {"ELSE", P, kAlways, execute_else_statement},
    {"GOSUB", P, kAlways, execute_gosub_statement},
    {"RETURN", E, kAlways, execute_return_statement},
    {"ON", P, kAlways, execute_on_statement},
    {"WAIT", P, kAlways, execute_wait_statement},
    {"POKE", P, kAlways, execute_poke_statement},
    {"D!POKE", P, kAlways, execute_dpoke_statement},
    // Reached only with Simons' BASIC off (the Simons' forms come first).
    {"NO ERROR", P, kAlways, reject_error_statement},
    {"ERROR", P, kAlways, reject_error_statement},
    {"SYS", P, kAlways, execute_sys_statement},
    {"VERIFY", P, kAlways, execute_verify_statement},
    {"LOAD", P, kAlways, execute_load_statement},
    {"LIST", P, kAlways, execute_list_statement},
    {"SAVE", P, kAlways, execute_save_statement},
    {"PRINT#", P, kAlways, execute_print_file_statement},
    {"CMD", P, kAlways, execute_cmd_statement},
    {"PRINT", P, kAlways, execute_print_statement},
    {"?", P, kAlways, execute_print_statement},
    {"INPUT#", P, kAlways, execute_input_file_statement},
    {"INPUT", P, kAlways, execute_input_statement},
    {"GET#", P, kAlways, execute_get_file_statement},
    {"GET", P, kAlways, execute_get_statement},
    {"DEF", P, kAlways, execute_def_statement},
    {"OPEN", P, kAlways, execute_open_statement},
    {"CLOSE", P, kAlways, execute_close_statement},
    {"RUN", P, kAlways, execute_run_statement},
};

// Simons' BASIC first words in the order they are compared.
constexpr BasicWordEntry kSimonsWords[] = {
    {"HIRES", execute_hires_statement},
    {"MEM", execute_mem_statement},
    {"MULTI", execute_multi_statement},
    {"LOW COL", execute_low_col_statement},
    {"LOW", execute_low_col_statement},
    {"FETCH", execute_fetch_statement},
    {"NRM", execute_nrm_statement},
    {"SCR", execute_scr_statement},
    {"PLOT", execute_plot_statement},
    {"LINE", execute_line_statement},
    {"ROT", execute_rot_statement},
    {"DRAW", execute_draw_statement},
    {"REC", execute_rec_statement},
    {"ARC", execute_arc_statement},
    {"ANGL", execute_angl_statement},
    {"PAINT", execute_paint_statement},
    {"CIRCLE", execute_circle_statement},
    {"BLOCK", execute_block_statement},
    {"XPLOT", accept_without_effect},
    {"YPLOT", accept_without_effect},
    {"CENTRE", execute_centre_statement},
    {"CENTER", execute_centre_statement},
    {"USE", execute_use_statement},
    {"INV", execute_inv_statement},
    {"LEFT", execute_window_scroll_statement},
    {"RIGHT", execute_window_scroll_statement},
    {"UP", execute_window_scroll_statement},
    {"DOWN", execute_window_scroll_statement},
    // The scrolls as a stored program holds them: one keyword each, with the
    // wrap-around choice in its last letter.
    {"LEFTW", execute_window_scroll_statement},
    {"LEFTB", execute_window_scroll_statement},
    {"RIGHTW", execute_window_scroll_statement},
    {"RIGHTB", execute_window_scroll_statement},
    {"UPW", execute_window_scroll_statement},
    {"UPB", execute_window_scroll_statement},
    {"DOWNW", execute_window_scroll_statement},
    {"DOWNB", execute_window_scroll_statement},
    {"BFLASH", accept_without_effect},
    {"BCKGNDS", accept_without_effect},
    {"OFF", accept_without_effect},
    {"PAUSE", accept_without_effect},
    {"SCRSV", execute_scrsv_statement},
    {"SCRLD", accept_without_effect},
    {"COPY", accept_without_effect},
    {"HRDCPY", accept_without_effect},
    {"DESIGN", accept_without_effect},
    {"@", accept_without_effect},
    {"CMOB", execute_cmob_statement},
    {"MMOB", execute_mmob_statement},
    {"RLOCMOB", execute_mmob_statement},
    {"MOB", execute_mob_statement},
    {"KEY", accept_without_effect},
    {"DISPLAY", accept_without_effect},
    {"AUTO", accept_without_effect},
    {"RENUMBER", accept_without_effect},
    {"MERGE", accept_without_effect},
    {"PAGE", accept_without_effect},
    {"FIND", accept_without_effect},
    {"TRACE", accept_without_effect},
    {"RETRACE", accept_without_effect},
    {"DUMP", accept_without_effect},
    {"OLD", accept_without_effect},
    {"RESET", accept_without_effect},
    {"HELP", accept_without_effect},
    {"VERSION", print_basic_version},
    {"VER", print_basic_version},
    {"MUSIC", accept_without_effect},
    {"PLAY", accept_without_effect},
    {"VOL", execute_vol_statement},
    {"WAVE", execute_wave_statement},
    {"ENVELOPE", execute_envelope_statement},
    {"SOUND", accept_without_effect},
};

}  // namespace

// The array has static storage, so the span stays valid for the whole run. The executor walks it
// in the array's order.
std::span<const BasicStatementEntry> basic_statement_table() { return kStatements; }

// execute_unrecognised_statement reads this table and compares the whole first word for equality.
// Unlike kStatements, the order here only matters between duplicate words. Entries with a null
// handler are skipped there.
std::span<const BasicWordEntry> simons_word_handlers() { return kSimonsWords; }

// Hands the executor the wedge entry point as a plain function, in the same way as the two table
// accessors.
BasicWedgeHandler basic_wedge_handler() { return execute_wedge_command; }

}  // namespace vantrel::softkernal
