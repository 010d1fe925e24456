# A long call shows cli's progress bar in an interactive session, and nothing
# in a script. Needs an R process of its own, interactive or not.

# One thread, whose polls the test hook slows: the call lasts seconds, so
# cli's timer ticks while it runs, however fast the machine.
slow <- c("options(veltadex.threads = 1)", 'invisible(.Call(veltadex:::veltadex_fail_next, "slow", 300))')

run_script <- function(interactive) {
  run_r_session(c(
    "options(cli.progress_show_after = 0, cli.dynamic = FALSE)",
    slow,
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

test_that("a reader's collect shows the bytes of the pages it waits for, and its page", {
  shown <- run_r_session(c(
    "options(cli.progress_show_after = 0, cli.dynamic = FALSE)",
    'row <- \'{"a":"some text","n":"12.5","b":true}\'',
    'page <- charToRaw(paste0("[", paste(rep(row, 5e5), collapse = ","), "]"))',
    # No background thread: the pages convert inside the collect.
    'invisible(.Call(veltadex:::veltadex_fail_next, "thread", 1e6))',
    slow,
    'r <- page_reader(\'["a","n","b"]\', \'["text","number","boolean"]\', "")',
    "add_pages(r, rep(list(page), 6))",
    'x <- collect_columns(r)',
    'cat("rows", length(x$a), "\\n")'
  ), interactive = TRUE)
  expect_true(any(grepl("rows 3000000", shown, fixed = TRUE)))
  bars <- grep("Reading pages", shown, value = TRUE)
  expect_true(length(bars) > 0)
  expect_true(all(grepl("Reading pages: +[0-9]+% \\| page [1-6] of 6, +[0-9.]+ [kMG]?B of +[0-9.]+ MB \\| ETA", bars)))
  percents <- as.numeric(sub(".*Reading pages: +([0-9]+)%.*", "\\1", bars))
  expect_true(all(percents <= 100))
  expect_false(any(grepl("ETA -|Inf", bars)))
})
