# Lazy character vectors outlive an unload of the package's shared library
# (library.dynam.unload, as reloading a package in development does): their
# finalizers and methods run in its code, so collecting or reading them
# afterwards must not touch unmapped memory, and once the package is loaded
# again they read as before. In a process of its own, since the unload is
# for the rest of that session.
test_that("lazy vectors can be read and collected after the library is unloaded", {
  out <- run_r_session(c(
    'page <- charToRaw(paste0("[", paste(sprintf(\'{"a":"text %d"}\', 1:5000), collapse = ","), "]"))',
    'call <- function() parse_data_json(list(page), \'["a"]\', \'["text"]\', "")$a',
    "x <- call(); y <- call(); invisible(x[1])",
    'library.dynam.unload("veltadex", system.file(package = "veltadex"))',
    "invisible(gc())",
    # R refuses to read them (its error) until the package is loaded again.
    'cat("read", tryCatch(identical(x[4999], "text 4999"), error = function(e) "refused"), "\\n")',
    "rm(y); invisible(gc())",
    "unloadNamespace('veltadex'); suppressMessages(library(veltadex))",
    'cat("again", identical(call(), x), "\\n")',
    "rm(x); invisible(gc())",
    'cat("done\\n")'
  ))
  expect_true(any(c("read TRUE ", "read refused ") %in% out))
  expect_true("again TRUE " %in% out)
  expect_true("done" %in% out)
})
