# A long call shows cli's progress bar in an interactive session, and nothing
# in a script. Needs an R process of its own, interactive or not.

run_script <- function(interactive) {
  skip_on_os("windows")
  skip_if(nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_")), "under R CMD check")
  script <- tempfile("veltadex-progress", fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(c(
    "suppressMessages(library(veltadex))",
    "options(cli.progress_show_after = 0, cli.dynamic = FALSE)",
    'row <- \'{"a":"some text","n":"12.5","b":true}\'',
    'page <- charToRaw(paste0("[", paste(rep(row, 5e5), collapse = ","), "]"))',
    'r <- parse_data_json(rep(list(page), 6), \'["a","n","b"]\', \'["text","number","boolean"]\', "")',
    'cat("rows", length(r$a), "\\n")'
  ), script)
  args <- c(if (interactive) "--interactive", "--no-save", "--quiet")
  system2(file.path(R.home("bin"), "R"), args, stdin = script, stdout = TRUE, stderr = TRUE,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
}

test_that("long calls show a progress bar in interactive sessions only", {
  shown <- run_script(interactive = TRUE)
  expect_true(any(grepl("rows 3000000", shown, fixed = TRUE)))
  expect_true(any(grepl("Reading rows: .* \\| page [1-6] of 6, +[0-9,]+ of 3,000,000 rows", shown)))
  quiet <- run_script(interactive = FALSE)
  expect_true(any(grepl("rows 3000000", quiet, fixed = TRUE)))
  expect_false(any(grepl("Reading rows", quiet, fixed = TRUE)))
})
