/* window-residuals as a library: the windows' figures of scattered samples, the reading of
 * in.dat, the window sizes as the console reads them, the precision note, the text of the
 * result files' records, and the three results put in place together, with their undo.
 *
 * Plain C: every call returns a status (WR_OK or another), and a failure's text goes into the
 * caller's buffer `message` of `message_size` bytes, ended by a zero and cut to fit; it is the
 * console program's own message, without its leading line break. Texts that stand for console
 * lines (the notes, the lines told after a replacement) are given as the console writes them:
 * each line begins with its line break. Nothing is printed, no signal handler is installed and
 * no signal is masked (a caller that wants a stop from outside to wait masks the stop signals
 * around wr_results_replace, as the console program does), and no state is shared between
 * calls but the choice of the processor's fastest paths, made once: calls may run at once on
 * several threads. What the library allocates is handed over behind a pointer and given back
 * with the matching wr_..._free. Callbacks are asked on the thread that made the call.
 *
 * Numbers are the program's: samples in single precision, window figures in double precision,
 * a window's count in 32 bits, each figure bit for bit what the console program computes.
 */
#ifndef WINDOW_RESIDUALS_H
#define WINDOW_RESIDUALS_H

#include <stddef.h>
#include <stdint.h>

#define WR_VERSION "1.0.0"
#define WR_VERSION_MAJOR 1
#define WR_VERSION_MINOR 0
#define WR_VERSION_PATCH 0
/* Raised whenever a call of this header changes, so that a face can refuse a library it does not know. */
#define WR_INTERFACE 3

#if defined(_WIN32)
#if defined(WR_BUILDING_LIBRARY)
#define WR_API __declspec(dllexport)
#else
#define WR_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define WR_API __attribute__((visibility("default")))
#else
#define WR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses. */
#define WR_OK 0
#define WR_FAILED 1       /* the message says why, in the program's words */
#define WR_CANCELLED 2    /* the cancel callback asked for it; nothing was kept */
#define WR_BAD_ARGUMENT 3 /* a call the library cannot take: a null pointer, a negative count */

/* "1.0.0", the version of the library loaded; and WR_INTERFACE as it was built. */
WR_API const char* wr_version(void);
WR_API int32_t wr_interface(void);

/* How far a call has come, from 0 to 1; asked now and then. */
typedef void (*wr_progress_callback)(double fraction, void* user_data);
/* Non-zero to stop the call, which then returns WR_CANCELLED. Asked at least every few
 * hundredths of a second of work. */
typedef int (*wr_cancel_callback)(void* user_data);

/* ---- The windows' figures ---------------------------------------------------------------- */

/* The windows of the samples (x[j], y[j], z[j]), j from 0 to count - 1, with half-width dx and
 * half-height dy: for each centre, the samples strictly inside its window, their count, mean and
 * sample standard deviation of z, and the centre's z minus that mean, each as the console program
 * computes it. A sample whose x or y is not finite is inside no window, its own neither.
 *
 * centres: the samples whose windows are wanted, by their number j, in any order (centre_count
 * of them), each window taken among all `count` samples; or NULL for every sample in order
 * (centre_count is then count). npts_win, mean, std_dev and residual receive centre_count
 * values each; a window that holds no sample has npts_win 0 and not-a-number figures. A window
 * of one sample has the not-a-number standard deviation of 0/0, as the program writes it.
 * `records`, unless NULL, receives the number of the centres' windows that hold a sample.
 *
 * Fails, before any work, with "The window size dx must be greater than zero" (or dy) for a dx
 * or dy that is zero, negative or not-a-number, and with "Not enough memory for the samples of
 * in.dat" when the samples cannot be held (count beyond 2^31 - 1 among them). progress and
 * cancel may be NULL. */
WR_API int wr_window_figures(const float* x, const float* y, const float* z, int64_t count, float dx, float dy,
                             const int64_t* centres, int64_t centre_count, int32_t* npts_win, double* mean,
                             double* std_dev, double* residual, int64_t* records, wr_progress_callback progress,
                             wr_cancel_callback cancel, void* user_data, char* message, size_t message_size);

/* Whether `value` is a window size for the axis of `name` ("dx" or "dy"): WR_OK, or WR_FAILED
 * with "The window size dx must be greater than zero" (or dy) for zero, negative or not-a-number. */
WR_API int wr_check_window_size(float value, const char* name, char* message, size_t message_size);

/* The failures of a whole run that no single call sees: WR_FAILED with "No sample could be read
 * from in.dat" where lines were skipped and not one sample was read, and with "No sample lies
 * inside any window" where samples were read and not one window holds a sample. */
WR_API int wr_check_samples_read(int64_t samples, int64_t lines_skipped, char* message, size_t message_size);
WR_API int wr_check_records(int64_t samples, int64_t records, char* message, size_t message_size);

/* The bounds along one axis of the windows of centres at `centres` (count of them) with half-width
 * `half_width`: lows[k] = centres[k] - half_width and highs[k] = centres[k] + half_width, each
 * rounded to single precision as the program rounds a window's bounds. A window holds what lies
 * strictly between them; a larger centre never has a lower bound. */
WR_API int wr_window_bounds(const float* centres, int64_t count, float half_width, float* lows, float* highs,
                            char* message, size_t message_size);

/* ---- Reading in.dat ---------------------------------------------------------------------- */

typedef struct wr_samples wr_samples;

/* The samples of the lines of the file at `path` (UTF-8) that begin in the byte range
 * [begin, end), end -1 for the file's end, read as the console program reads in.dat: a line
 * begins at byte 0, or right after a line end (a line feed, a carriage return and line feed, or
 * a carriage return alone); a line that begins in the range is read whole, however far past its
 * end it runs. A UTF-8 byte-order mark is passed over at byte 0 alone. Lines are numbered from 1
 * at the range's first line (a caller adds the lines of the ranges before it).
 *
 * Fails with "File in.dat not found", "File in.dat could not be opened: REASON", "File in.dat
 * could not be read" or "Not enough memory for the samples of in.dat"; no samples are given then. */
WR_API int wr_read_samples(const char* path, int64_t begin, int64_t end, wr_samples** samples, char* message,
                           size_t message_size);

WR_API int64_t wr_samples_count(const wr_samples* samples);
WR_API const float* wr_samples_x(const wr_samples* samples);
WR_API const float* wr_samples_y(const wr_samples* samples);
WR_API const float* wr_samples_z(const wr_samples* samples);
/* The lines that begin in the range: samples, blank lines and lines skipped. */
WR_API int64_t wr_samples_lines(const wr_samples* samples);
/* The lines skipped (that do not begin with three numbers), and the numbers of the first of them,
 * at most wr_skipped_lines_shown(): the lines the console names one by one. */
WR_API int64_t wr_samples_skipped(const wr_samples* samples);
WR_API const int64_t* wr_samples_skipped_lines(const wr_samples* samples);
/* The file's size and the time it was last written, in the system's finest unit, as the reading
 * began and as it ended; the file changed while it was read where the two differ. */
WR_API int64_t wr_samples_size_before(const wr_samples* samples);
WR_API int64_t wr_samples_modified_before(const wr_samples* samples);
WR_API int64_t wr_samples_size_after(const wr_samples* samples);
WR_API int64_t wr_samples_modified_after(const wr_samples* samples);
/* On Windows a Ctrl-Z ends in.dat, as the C library's text mode reads it: non-zero where one
 * ended the reading within the range, so that the ranges after it hold no line of in.dat. */
WR_API int32_t wr_samples_ends_file(const wr_samples* samples);
WR_API void wr_samples_free(wr_samples* samples);

/* How many skipped lines the console names one by one: 10. */
WR_API int32_t wr_skipped_lines_shown(void);

/* ---- Window sizes ------------------------------------------------------------------------ */

/* Reads a window size from `text` as the console reads an answer: white space skipped, one
 * number read with the C library's "%f" conversion into single precision, whatever follows it
 * left. `name` is "dx" or "dy". On WR_OK *value is the size and *stop the bytes of text taken.
 * Fails with "The window size dx must be a number" (no number; *stop 0), "The window size dx must
 * be written with a decimal point, as in 1.5" (the number is followed directly by a comma and a
 * digit), or "The window size dx must be greater than zero" (zero, negative or not-a-number),
 * with dy in place of dx for name "dy". */
WR_API int wr_read_window_size(const char* text, const char* name, float* value, size_t* stop, char* message,
                               size_t message_size);

/* ---- The precision note ------------------------------------------------------------------ */

/* The largest absolute value among the finite values, 0 where none is finite. */
WR_API float wr_largest_magnitude(const float* values, int64_t count);

/* The notes the console writes after loading for coordinates held in steps coarser than a
 * hundredth of the window, given the largest finite |x| and |y| of the samples and the window
 * sizes: none, one or two lines as the console writes them, each beginning with its line break.
 * Returns the number of notes, or -1 for a buffer too small (the text is then cut). */
WR_API int32_t wr_precision_notes(float largest_x, float largest_y, float dx, float dy, char* text, size_t text_size);

/* ---- The result files -------------------------------------------------------------------- */

/* The result files, in the order the run begins, writes and replaces them. */
#define WR_STATISTICS 0 /* "statistics.dat" */
#define WR_RESIDUALS 1  /* "out.dat" */
#define WR_SPRING 2     /* "out.spr" */
#define WR_RESULT_FILES 3

/* A file's name, and the bytes that stand before its first record and after its last. */
WR_API const char* wr_result_name(int32_t file);
WR_API const char* wr_result_header(int32_t file);
WR_API const char* wr_result_trailer(int32_t file);

typedef struct wr_text wr_text;

/* The records of the given samples, in the order given, as the result files hold them: for each
 * sample whose window holds a sample (npts_win above 0) the record of statistics.dat in
 * *statistics and that of out.dat, which out.spr holds too, in *residuals; the bytes exactly as
 * the program writes them on this platform (its line ends, its text for not-a-number). The
 * figures are those of wr_window_figures. */
WR_API int wr_records_text(const float* x, const float* y, const float* z, const int32_t* npts_win,
                           const double* mean, const double* std_dev, const double* residual, int64_t count,
                           wr_text** statistics, wr_text** residuals, char* message, size_t message_size);
WR_API const char* wr_text_data(const wr_text* text);
WR_API int64_t wr_text_length(const wr_text* text);
WR_API void wr_text_free(wr_text* text);

/* The lengths of the records' text, as wr_records_text makes it, of consecutive parts of the given
 * samples, so that the offsets of parts written side by side (wr_records_write) can be summed
 * before any text is made to stay: part k holds the samples from part_ends[k - 1] (0 for the
 * first) up to part_ends[k]; statistics_lengths[k] and residuals_lengths[k] receive the bytes of
 * its records in statistics.dat and in out.dat (which out.spr holds too). */
WR_API int wr_records_lengths(const float* x, const float* y, const float* z, const int32_t* npts_win,
                              const double* mean, const double* std_dev, const double* residual,
                              const int64_t* part_ends, int64_t parts, int64_t* statistics_lengths,
                              int64_t* residuals_lengths, char* message, size_t message_size);

/* Writes the records' text of the given samples, as wr_records_text makes it, into files that
 * exist: paths[file] (UTF-8, or NULL to leave that file out) for each result file from
 * WR_STATISTICS to WR_SPRING, from its byte offsets[file] on; statistics.dat's records go into
 * the first, out.dat's into the other two. The text is made and written a few hundred kilobytes
 * at a time. Several processes may so write their parts of the temporaries of one wr_results
 * (wr_results_temporary) side by side, into the room that wr_results_extend made. Fails with
 * "File NAME could not be written: REASON", NAME the result file's name. */
WR_API int wr_records_write(const char* const* paths, const int64_t* offsets, const float* x, const float* y,
                            const float* z, const int32_t* npts_win, const double* mean, const double* std_dev,
                            const double* residual, int64_t count, char* message, size_t message_size);

typedef struct wr_results wr_results;

/* Begins the three result files in `folder` (UTF-8): each result name is checked first (a folder
 * of that name; an earlier result that could be neither replaced nor put back), then each file is
 * created as a temporary beside its name, NAME.XXXXXXXX.incomplete, never over an existing file,
 * and its header written. Fails with "File NAME could not be written: REASON", leaving nothing. */
WR_API int wr_results_begin(const char* folder, wr_results** results, char* message, size_t message_size);

/* The temporary file of a result (its path), which another process may write into at an offset
 * beyond the header; the library's own writes go to its end. */
WR_API const char* wr_results_temporary(const wr_results* results, int32_t file);

/* Room on the disk for `length` more bytes of a file, asked of the system ahead where it can be
 * (a full disk is then found before the text is written). */
WR_API int wr_results_reserve(wr_results* results, int32_t file, int64_t length, char* message, size_t message_size);

/* Makes a file `length` bytes longer at once, after what it holds, the room taken on the disk where
 * the system can: room that other processes fill at their offsets (wr_records_write); the
 * library's own writes go after it. A full disk or a file-size limit is found here: "File NAME
 * could not be written: REASON". */
WR_API int wr_results_extend(wr_results* results, int32_t file, int64_t length, char* message, size_t message_size);

/* Appends bytes to a file, as given. */
WR_API int wr_results_write(wr_results* results, int32_t file, const char* data, int64_t length, char* message,
                            size_t message_size);

/* Writes each file's trailer at its end and closes the three; a failure discards all three, and
 * its message is followed by a line "The temporary file TEMP could not be removed: REASON" for
 * each temporary the system would not remove (so after a failure of wr_results_begin and
 * wr_results_replace too). After
 * it, the results take no more bytes (WR_BAD_ARGUMENT), and only a finish that worked lets them be
 * put in place, once. */
WR_API int wr_results_finish(wr_results* results, char* message, size_t message_size);

/* Puts the three finished files in place of the earlier results, together: each earlier result
 * first gets a second name, NAME.XXXXXXXX.previous, then each file takes its name, and the second
 * names are removed once all three are in place; a step that fails undoes those before it. On
 * WR_OK `told` holds the lines of second names that could not be removed; on WR_FAILED the
 * failure, "File NAME could not be written: REASON", and the lines that tell what each name holds
 * where an undo failed too. Both as the console writes them, each line beginning with its line
 * break; empty when there is nothing to tell. */
WR_API int wr_results_replace(wr_results* results, char* told, size_t told_size);

/* Removes what is left of temporaries that are not in place; the earlier results stay. */
WR_API void wr_results_free(wr_results* results);

/* ---- The messages ------------------------------------------------------------------------ */

/* Every message the console program can write, one entry each, in a fixed order: its key (a
 * name for code, such as "file_not_written"), its text as the documents write it, with its
 * parts in capitals (NAME, REASON, N, SECOND, S, TEMP) and dx or x standing for the axis, and
 * what else it is told with, such as "(or dy)", or "". NULL past the last entry. */
WR_API int32_t wr_message_count(void);
WR_API const char* wr_message_key(int32_t entry);
WR_API const char* wr_message_text(int32_t entry);
WR_API const char* wr_message_also(int32_t entry);

/* The message of key `key` with its parts filled by `parts` (part_count of them, in the order
 * they stand in the text: for the axis, "dx"/"dy" or "x"/"y"), without a line break before it.
 * Fails for an unknown key or the wrong number of parts. */
WR_API int wr_message(const char* key, const char* const* parts, int32_t part_count, char* text,
                      size_t text_size);

#ifdef __cplusplus
}
#endif

#endif /* WINDOW_RESIDUALS_H */
