/* The library called from plain C, as a caller in C or another language's foreign calls sees it:
 * its version, the worked example's figures and records, a window size and the message listing.
 * Prints what differs and exits 1; exits 0 when all is as the documents say. */
#include "window_residuals.h"

#include <stdio.h>
#include <string.h>

/* Every check goes through the expect helpers, which report a difference on stderr and add to this
   counter; main turns the counter into the exit status at the end. A failed check does not stop
   the run, so one run shows all the differences. The checks are not independent: the arrays that
   wr_window_figures fills are the input of wr_records_text, so a wrong figure shows up again in
   the record texts. */
static int failures = 0;

static void expect_text(const char* what, const char* got, const char* expected) {
    /* The null test comes first because strcmp may not be given a null pointer; a null text counts
       as a difference. */
    if (got == NULL || strcmp(got, expected) != 0) {
        fprintf(stderr, "%s: \"%s\", not \"%s\"\n", what, got == NULL ? "(null)" : got, expected);
        ++failures;
    }
}

static void expect_number(const char* what, long long got, long long expected) {
    if (got != expected) {
        fprintf(stderr, "%s: %lld, not %lld\n", what, got, expected);
        ++failures;
    }
}

/* A figure as the statistics report writes it: "%f". */
static void expect_figure(const char* what, double got, const char* expected) {
    char text[64];
    /* Comparing the six printed decimals needs no tolerance: the square root of 2 becomes
       1.414214. */
    snprintf(text, sizeof text, "%f", got);
    expect_text(what, text, expected);
}

int main(void) {
    /* Two samples with z = 1 and z = 3, each inside the other's window. */
    const float x[] = {100.0f, 100.5f};
    const float y[] = {200.0f, 200.5f};
    const float z[] = {1.0f, 3.0f};
    int32_t npts_win[2] = {0, 0};
    double mean[2];
    double std_dev[2];
    double residual[2];
    int64_t records = 0;
    char message[256] = "";
    wr_text* statistics = NULL;
    wr_text* residuals = NULL;
    float size = 0.0f;
    size_t stop = 0;
    int32_t entry = 0;
    int found = 0;
    /* In the order of the placeholders they fill: NAME, then REASON. */
    const char* parts[] = {"out.dat", "Is a directory"};
#ifdef _WIN32
    /* The record texts use the platform's line end, so the expected texts are built with it. */
    const char* const line_end = "\r\n";
#else
    const char* const line_end = "\n";
#endif
    char expected[256];

    expect_text("wr_version", wr_version(), WR_VERSION);
    expect_number("wr_interface", wr_interface(), WR_INTERFACE);

    expect_number("wr_window_figures",
                  wr_window_figures(x, y, z, 2, 1.0f, 1.0f, NULL, 0, npts_win, mean, std_dev, residual, &records, NULL,
                                    NULL, NULL, message, sizeof message),
                  WR_OK);
    expect_number("records", records, 2);
    /* The window of the first sample runs from 99 to 101 in x and 199 to 201 in y, so it holds the
       sample itself and the second one. */
    expect_number("npts_win of the first", npts_win[0], 2);
    expect_figure("mean of the first", mean[0], "2.000000");
    /* The deviations from the mean are -1 and 1; their squares add up to 2, divided by n - 1 = 1. */
    expect_figure("std.dev of the first", std_dev[0], "1.414214");
    expect_figure("residual of the first", residual[0], "-1.000000");
    expect_figure("residual of the second", residual[1], "1.000000");

    expect_number("wr_records_text",
                  wr_records_text(x, y, z, npts_win, mean, std_dev, residual, 2, &statistics, &residuals, message,
                                  sizeof message),
                  WR_OK);
    /* A line end stands before each record and none follows the last. */
    snprintf(expected, sizeof expected, "%s  100.0000   200.0000    -1.0000     1.0000 2.000000 1.414214 2%s"
             "  100.5000   200.5000     1.0000     3.0000 2.000000 1.414214 2", line_end, line_end);
    expect_text("the statistics records", wr_text_data(statistics), expected);
    /* Must come before expected is overwritten for the residual records. */
    expect_number("their length", wr_text_length(statistics), (long long)strlen(expected));
    snprintf(expected, sizeof expected, "%s  100.0000   200.0000    -1.0000%s  100.5000   200.5000     1.0000",
             line_end, line_end);
    expect_text("the residual records", wr_text_data(residuals), expected);
    wr_text_free(statistics);
    wr_text_free(residuals);

    expect_number("wr_read_window_size", wr_read_window_size(" 1.5 2", "dx", &size, &stop, message, sizeof message),
                  WR_OK);
    expect_figure("its value", size, "1.500000");
    /* The leading space counts: 1.5 takes up indexes 1 to 3, so reading stops at 4, before the
       second number. */
    expect_number("its stop", (long long)stop, 4);
    expect_number("wr_read_window_size of a decimal comma",
                  wr_read_window_size("1,5", "dy", &size, &stop, message, sizeof message), WR_FAILED);
    expect_text("its message", message, "The window size dy must be written with a decimal point, as in 1.5");

    /* Looks the entry up by key, so its place in the listing does not matter; found catches a key
       that is missing. */
    for (entry = 0; entry < wr_message_count(); ++entry) {
        if (strcmp(wr_message_key(entry), "file_not_written") == 0) {
            found = 1;
            expect_text("the listing's text", wr_message_text(entry), "File NAME could not be written: REASON");
        }
    }
    expect_number("the listing holds file_not_written", found, 1);
    /* A null key is the right answer here, but expect_text counts null as a failure, so it is
       turned into a word first. */
    expect_text("past the listing's end", wr_message_key(wr_message_count()) == NULL ? "NULL" : "an entry", "NULL");
    expect_number("wr_message", wr_message("file_not_written", parts, 2, message, sizeof message), WR_OK);
    expect_text("its text", message, "File out.dat could not be written: Is a directory");

    if (failures == 0) {
        printf("the C interface is as documented\n");
    }
    /* Not the count itself: POSIX keeps only the low eight bits of an exit status, so 256 failures
       would read as success. */
    return failures == 0 ? 0 : 1;
}
