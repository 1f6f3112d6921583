/*
 * verify: checks a package with liblindqvar, inside this process.
 *
 *   verify DIR [START-DIR]
 *
 * Judges DIR/crc.dat as `lindqvar DIR` would when started in START-DIR
 * (by default the current directory), but judges every entry instead of
 * stopping at the first failure, and lists each bad file on standard
 * output, in manifest order, as one line of three fields separated by tabs:
 *
 *   STATUS  NAME  REASON       (STATUS: mismatch, missing or unreadable)
 *
 * followed by one line with the verdict: "verify: passed", "verify:
 * FAILED: <the verifier's reason>", "verify: no verdict: <why>",
 * "verify: error: <why>" or "verify: cancelled". While standard error is a
 * terminal a progress bar is drawn there. Ctrl-C cancels the run.
 *
 * Exit codes:
 *   0    passed: every entry was found and matches
 *   1    failed: at least one bad file (all of them listed)
 *   2    no verdict (the verifier could not have written its report), the
 *        run could not be made, or bad usage
 *   130  cancelled by Ctrl-C (SIGINT)
 *
 * Unlike the verifier it writes no handler.ini. Build it with the
 * CMakeLists.txt beside it, or with pkg-config:
 *
 *   cc verify.c $(pkg-config --cflags --libs lindqvar) -o verify
 *
 * Names: the manifest's names are printed as its bytes on POSIX systems
 * and as UTF-8 on Windows, where the arguments are read as UTF-16 and
 * given to the library as UTF-8, so a directory of any name can be
 * checked. Control characters in a name are printed as \xHH, so that one
 * bad file is always one line.
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* sigaction, isatty, fileno */
#endif

#include <lindqvar.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <io.h>
#include <shellapi.h>
#define stderr_is_terminal() _isatty(_fileno(stderr))
#else
#include <unistd.h>
#define stderr_is_terminal() isatty(fileno(stderr))
#endif

enum { EXIT_PASS = 0, EXIT_FAIL = 1, EXIT_NO_VERDICT = 2, EXIT_CANCELLED = 130 };

/* The run Ctrl-C cancels. lq_run_cancel is safe in a signal handler (on
 * Windows the handler runs on a thread of its own, which is as safe). */
static lq_run *volatile the_run;

static void on_interrupt(int signo)
{
    (void)signo;
    if (the_run != NULL)
        lq_run_cancel(the_run);
#if defined(_WIN32)
    /* The C runtime resets the handler before calling it. */
    signal(SIGINT, on_interrupt);
#endif
}

static void catch_interrupt(void)
{
#if defined(_WIN32)
    signal(SIGINT, on_interrupt);
#else
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, NULL);
#endif
}

struct state {
    int draw_progress;   /* standard error is a terminal */
    int bar_shown;       /* a progress line is on the screen */
    unsigned long bad;   /* bad files listed */
};

/* Writes `length` bytes of `text`, control characters as \xHH. */
static void put_text(FILE *out, const char *text, size_t length)
{
    size_t i;
    for (i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c == 0x7f)
            fprintf(out, "\\x%02X", (unsigned)c);
        else
            putc(c, out);
    }
}

static void clear_bar(struct state *state)
{
    if (state->bar_shown) {
        fprintf(stderr, "\r%79s\r", "");
        fflush(stderr);
        state->bar_shown = 0;
    }
}

/* 1536 -> "1.5 KiB". */
static void format_bytes(char *out, size_t size, uint64_t bytes)
{
    static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = (double)bytes;
    unsigned unit = 0;
    while (value >= 1024.0 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0)
        snprintf(out, size, "%u B", (unsigned)bytes);
    else
        snprintf(out, size, "%.1f %s", value, units[unit]);
}

/* Called by the library on the thread that called lq_run_verify, at most
 * every 100 ms and once at the end. */
static int on_progress(void *user, const lq_progress *progress)
{
    struct state *state = user;
    char done[32], total[32], line[160];
    double fraction = -1.0;
    int filled, i, length;

    if (!state->draw_progress)
        return 0;
    /* Bytes are the better measure, but only once every size is known;
     * before that the entries, once the manifest has been read whole. */
    if (progress->bytes_total_known && progress->bytes_known > 0)
        fraction = (double)progress->bytes_done / (double)progress->bytes_known;
    else if (progress->entries_total > 0)
        fraction = (double)progress->entries_done / (double)progress->entries_total;
    if (fraction > 1.0)
        fraction = 1.0;

    format_bytes(done, sizeof done, progress->bytes_done);
    format_bytes(total, sizeof total, progress->bytes_known);
    length = 0;
    line[0] = '\0';
    if (fraction >= 0.0) {
        char bar[31];
        filled = (int)(fraction * 30.0);
        for (i = 0; i < 30; ++i)
            bar[i] = i < filled ? '#' : '-';
        bar[30] = '\0';
        length = snprintf(line, sizeof line, "[%s] %3d%% ", bar, (int)(fraction * 100.0));
    }
    if (progress->entries_total > 0)
        length += snprintf(line + length, sizeof line - (size_t)length, "%llu/%llu files",
                           (unsigned long long)progress->entries_done,
                           (unsigned long long)progress->entries_total);
    else
        length += snprintf(line + length, sizeof line - (size_t)length, "%llu files",
                           (unsigned long long)progress->entries_done);
    snprintf(line + length, sizeof line - (size_t)length, ", %s of %s%s", done,
             progress->bytes_total_known ? "" : "at least ", total);
    fprintf(stderr, "\r%-79.79s", line);
    fflush(stderr);
    state->bar_shown = 1;
    return 0; /* nonzero would cancel the run */
}

static const char *status_word(lq_status status)
{
    switch (status) {
    case LQ_STATUS_OK:
        return "ok";
    case LQ_STATUS_MISMATCH:
        return "mismatch";
    case LQ_STATUS_MISSING:
        return "missing";
    case LQ_STATUS_UNREADABLE:
        return "unreadable";
    }
    return "unknown";
}

/* Called once per judged entry, in manifest order, on the thread that
 * called lq_run_verify. Every field this program reads is in version 1.0
 * of lq_entry, so struct_size always covers them; a field added later
 * would be read only when entry->struct_size reaches past it. */
static int on_entry(void *user, const lq_entry *entry)
{
    struct state *state = user;
    if (entry->status == LQ_STATUS_OK)
        return 0;
    clear_bar(state);
    ++state->bad;
    printf("%s\t", status_word(entry->status));
#if defined(_WIN32)
    put_text(stdout, entry->name_utf8, strlen(entry->name_utf8));
#else
    put_text(stdout, entry->name, entry->name_length);
#endif
    putchar('\t');
    switch (entry->status) {
    case LQ_STATUS_MISMATCH:
        printf("CRC is %s, listed as ", entry->actual_crc);
        if (entry->listed_crc[0] != '\0')
            put_text(stdout, entry->listed_crc, strlen(entry->listed_crc));
        else
            fputs("nothing", stdout);
        break;
    case LQ_STATUS_MISSING:
        fputs("found in neither the start directory nor the manifest's", stdout);
        break;
    case LQ_STATUS_UNREADABLE:
        printf("%s could not be read whole: %s", entry->found_path, entry->system_reason);
        break;
    case LQ_STATUS_OK:
        break;
    }
    if (entry->hint[0] != '\0')
        printf(" (%s)", entry->hint);
    printf(" [line %llu]\n", (unsigned long long)entry->line);
    fflush(stdout);
    return 0; /* nonzero would cancel the run */
}

#if defined(_WIN32)
/* The command line's arguments in UTF-8, which is what the library takes
 * on Windows: the ANSI argv of main would lose what the code page lacks. */
static char **utf8_arguments(int *count)
{
    int n, i;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
    char **out;
    if (wide == NULL)
        return NULL;
    out = calloc((size_t)n + 1, sizeof *out);
    for (i = 0; out != NULL && i < n; ++i) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, NULL, 0, NULL, NULL);
        out[i] = size > 0 ? malloc((size_t)size) : NULL;
        if (out[i] == NULL)
            return NULL;
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, out[i], size, NULL, NULL);
    }
    LocalFree(wide);
    *count = n;
    return out;
}
#endif

int main(int argc, char **argv)
{
    struct state state = {0, 0, 0};
    lq_run *run;
    lq_result result;
    unsigned long long files;
    int code;

#if defined(_WIN32)
    argv = utf8_arguments(&argc);
    if (argv == NULL) {
        fputs("verify: cannot read the command line\n", stderr);
        return EXIT_NO_VERDICT;
    }
#endif
    if (argc < 2 || argc > 3 || argv[1][0] == '\0') {
        fputs("usage: verify DIR [START-DIR]\n", stderr);
        return EXIT_NO_VERDICT;
    }
    if (lq_version_number() / 10000 != LQ_VERSION_MAJOR) {
        fprintf(stderr, "verify: liblindqvar %s is not version %d\n", lq_version(), LQ_VERSION_MAJOR);
        return EXIT_NO_VERDICT;
    }

    run = lq_run_new();
    if (run == NULL) {
        fputs("verify: out of memory\n", stderr);
        return EXIT_NO_VERDICT;
    }
    if (argc == 3 && lq_run_set_start_dir(run, argv[2]) != LQ_PASS) {
        fputs("verify: out of memory\n", stderr);
        lq_run_free(run);
        return EXIT_NO_VERDICT;
    }
    lq_run_set_judge_all(run, 1);
    lq_run_set_entry_callback(run, on_entry, &state);
    state.draw_progress = stderr_is_terminal();
    if (state.draw_progress)
        lq_run_set_progress_callback(run, on_progress, &state, 100);

    the_run = run;
    catch_interrupt();
    result = lq_run_verify(run, argv[1]);
    clear_bar(&state);

    switch (result) {
    case LQ_PASS:
        files = (unsigned long long)lq_run_count(run, LQ_STATUS_OK);
        printf("verify: passed (%llu file%s)\n", files, files == 1 ? "" : "s");
        code = EXIT_PASS;
        break;
    case LQ_FAIL:
        /* The reason lindqvar would write into handler.ini: the first
         * failure, or that there is no crc.dat at all. */
        printf("verify: FAILED: %s\n", lq_run_reason(run));
        if (state.bad > 0)
            printf("verify: %lu bad file%s\n", state.bad, state.bad == 1 ? "" : "s");
        code = EXIT_FAIL;
        break;
    case LQ_CANCELLED:
        printf("verify: cancelled\n");
        code = EXIT_CANCELLED;
        break;
    case LQ_NO_VERDICT:
        printf("verify: no verdict: %s\n", lq_run_reason(run));
        code = EXIT_NO_VERDICT;
        break;
    case LQ_ERROR:
    default:
        printf("verify: error: %s\n", lq_run_reason(run));
        code = EXIT_NO_VERDICT;
        break;
    }
    /* The handler forgets the run before it is freed; a Ctrl-C from here
     * on ends the program as usual. */
    the_run = NULL;
    signal(SIGINT, SIG_DFL);
    lq_run_free(run);
    return code;
}
