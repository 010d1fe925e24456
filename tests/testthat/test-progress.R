# A long call shows cli's progress bar in an interactive session, and nothing
# in a script. Needs an R process of its own, interactive or not.

run_script <- function(interactive) {
  run_r_session(c(
    "options(cli.progress_show_after = 0, cli.dynamic = FALSE)",
    'row <- \'{"a":"some text","n":"12.5","b":true}\'',
    'page <- charToRaw(paste0("[", paste(rep(row, 5e5), collapse = ","), "]"))',
    'r <- parse_data_json(rep(list(page), 6), \'["a","n","b"]\', \'["text","number","boolean"]\', "")',
    'cat("rows", length(r$a), "\\n")'
  ), interactive = interactive)
}

test_that("long calls show a progress bar in interactive sessions only", {
  shown <- run_script(interactive = TRUE)
  expect_true(any(grepl("rows 3000000", shown, fixed = TRUE)))
  expect_true(any(grepl("Reading rows: .* \\| page [1-6] of 6, +[0-9,]+ of 3,000,000 rows", shown)))
  quiet <- run_script(interactive = FALSE)
  expect_true(any(grepl("rows 3000000", quiet, fixed = TRUE)))
  expect_false(any(grepl("Reading rows", quiet, fixed = TRUE)))
})
