# statistics.dat of window-residuals as an R data frame (Debian: r-base-core).
if (length(readLines("statistics.dat", n = 2, warn = FALSE)) < 2) {  # the header line alone
  message("No record in statistics.dat")
  quit(status = 1)
}
stats <- read.table("statistics.dat", skip = 1, na.strings = c("-nan", "nan"),
                    col.names = c("x", "y", "residual", "z", "mean", "std_dev", "npts_win"))

cat(sprintf("records: %d\n", nrow(stats)))
cat(sprintf("alone in their window: %d\n", sum(stats$npts_win == 1)))
cat(sprintf("standard deviation not a number: %d\n", sum(is.na(stats$std_dev))))
top <- stats[which.max(abs(stats$residual)), ]
cat(sprintf("largest residual: %.4f at %.4f %.4f\n", top$residual, top$x, top$y))
