# Ctrl-C stops a long call as an interrupt, leaves nothing behind, and the
# next call works. The signal comes from outside, as a user's would: another
# R process runs the call and this one sends it SIGINT. However fast the
# machine, the call is under way when the signal comes: `hold` makes its
# polls wait for an interrupt, so the call cannot end before one.
hold <- 'invisible(.Call(veltadex:::veltadex_fail_next, "interrupt", 1))'

run_interrupted <- function(code, wait = 1) {
  skip_on_os("windows")
  # Another R process and several seconds: the test command runs it, R CMD check does not.
  skip_if(nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_")), "under R CMD check")
  dir <- tempfile("veltadex-interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  script <- file.path(dir, "call.R")
  ready <- file.path(dir, "ready")
  writeLines(c(
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(file.path(dir, "pid"))),
    sprintf("READY <- %s", deparse(ready)),
    "suppressMessages(library(veltadex))",
    code
  ), script)
  out <- file.path(dir, "out")
  system2(file.path(R.home("bin"), "Rscript"), script, stdout = out, stderr = FALSE, wait = FALSE,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  for (i in 1:600) if (file.exists(ready)) break else Sys.sleep(0.1)
  expect_true(file.exists(ready))
  Sys.sleep(wait)
  tools::pskill(as.integer(readLines(file.path(dir, "pid"))), tools::SIGINT)
  for (i in 1:600) if (any(grepl("^done", readLines(out, warn = FALSE)))) break else Sys.sleep(0.1)
  readLines(out, warn = FALSE)
}

for (threads in 1:2) test_that(paste("a long conversion stops on Ctrl-C, threads:", threads), {
  out <- run_interrupted(c(
    sprintf("options(veltadex.threads = %d)", threads),
    'row <- \'{"a":"some text","n":"12.5","t":"2024-01-01T10:00:00","b":true}\'',
    'page <- charToRaw(paste0("[", paste(rep(row, 1e6), collapse = ","), "]"))',
    'types <- \'["text","number","floating_timestamp","boolean"]\'',
    hold,
    'writeLines("", READY)',
    't0 <- Sys.time()',
    'r <- tryCatch(parse_data_json(rep(list(page), 12), \'["a","n","t","b"]\', types, ""),',
    '              interrupt = function(e) "interrupted")',
    'cat(if (is.character(r)) r else "finished", as.numeric(Sys.time() - t0, units = "secs"), "\\n")',
    'x <- parse_data_json(list(charToRaw(\'[{"a":"x","n":"1"}]\')), \'["a","n"]\', \'["text","number"]\', "")',
    'cat("next", identical(x, list(a = "x", n = 1)), "\\n")',
    'cat("done\\n")'
  ), wait = 1)
  result <- strsplit(grep("^(interrupted|finished)", out, value = TRUE), " ")[[1]]
  expect_identical(result[1], "interrupted")
  # Within about a second of the signal, sent one second after the start.
  expect_lt(as.numeric(result[2]), 5)
  expect_true("next TRUE " %in% out)
})

# The workers wait before the last page while the calling thread builds the
# earlier pages' columns, and that building's first poll waits for Ctrl-C.
test_that("Ctrl-C while the columns are built beside the workers stops the call", {
  skip_if_not_installed("sf")
  out <- run_interrupted(c(
    'options(veltadex.threads = 2)',
    'row <- \'{"n":"12.5","pt":{"type":"Point","coordinates":[1,2]},"b":true}\'',
    'page <- charToRaw(paste0("[", paste(rep(row, 2e5), collapse = ","), "]"))',
    'invisible(.Call(veltadex:::veltadex_fail_next, "last page", 1))',
    'invisible(.Call(veltadex:::veltadex_fail_next, "build poll", 1))',
    'writeLines("", READY)',
    't0 <- Sys.time()',
    'r <- tryCatch(parse_data_json(rep(list(page), 4), \'["n","pt","b"]\', \'["number","point","boolean"]\', ""),',
    '              interrupt = function(e) "interrupted")',
    'cat(if (is.character(r)) r else "finished", as.numeric(Sys.time() - t0, units = "secs"), "\\n")',
    'x <- parse_data_json(rep(list(page), 4), \'["n","pt","b"]\', \'["number","point","boolean"]\', "")',
    'cat("next", length(x$pt), sum(x$n), "\\n")',
    'cat("done\\n")'
  ), wait = 1)
  result <- strsplit(grep("^(interrupted|finished)", out, value = TRUE), " ")[[1]]
  expect_identical(result[1], "interrupted")
  expect_lt(as.numeric(result[2]), 5)
  expect_true("next 800000 1e+07 " %in% out)
})

test_that("an interrupt while the session's zone is read ends the call as an interrupt", {
  # Not taken for a failed evaluation, after which the call would go on in
  # UTC with floating timestamps hours off.
  res <- with_session_zone(function() {
    tools::pskill(Sys.getpid(), tools::SIGINT)
    Sys.sleep(2)
    "America/Chicago"
  }, tryCatch(call_parse('[{"t":"2024-01-01T10:00:00"}]', '["t"]', '["floating_timestamp"]'),
              interrupt = function(e) "interrupted"))
  expect_identical(as.vector(res), "interrupted")
  expect_identical(call_parse('[{"a":"1"}]', '["a"]', '["number"]'), list(a = 1))
})

test_that("a time limit reached while the session's zone is read ends the call with R's error", {
  # Not taken for a failed evaluation, after which the call would go on in
  # UTC: the caller's limit is how Shiny apps and withTimeout bound a call.
  res <- with_session_zone(function() {
    # Busy: R checks time limits where it checks for interrupts, which its
    # sleep does not.
    t0 <- Sys.time()
    while (Sys.time() - t0 < 3) NULL
    "America/Chicago"
  }, tryCatch({
    setTimeLimit(elapsed = 1, transient = TRUE)
    call_parse('[{"t":"2024-01-01T10:00:00"}]', '["t"]', '["floating_timestamp"]')
  }, error = conditionMessage, finally = setTimeLimit()))
  expect_identical(as.vector(res), gettext("reached elapsed time limit", domain = "R"))
  expect_identical(call_parse('[{"a":"1"}]', '["a"]', '["number"]'), list(a = 1))
})

# Where no background thread can be started, the collect converts on R's
# thread: as interruptible, and the pages stay for the next collect.
for (no_thread in c(FALSE, TRUE))
test_that(paste("a long collect stops on Ctrl-C and leaves the reader usable, no thread:", no_thread), {
  out <- run_interrupted(c(
    'row <- \'{"a":"some text","n":"12.5","t":"2024-01-01T10:00:00","b":true}\'',
    'page <- charToRaw(paste0("[", paste(rep(row, 1e6), collapse = ","), "]"))',
    'Sys.timezone <- function(...) "UTC"',
    if (no_thread) 'invisible(.Call(veltadex:::veltadex_fail_next, "thread", 1e6))',
    'reader <- page_reader(c("a", "n", "t", "b"), c("text", "number", "floating_timestamp", "boolean"), "")',
    'add_pages(reader, rep(list(page), 12))',
    hold,
    'writeLines("", READY)',
    't0 <- Sys.time()',
    'r <- tryCatch(collect_columns(reader), interrupt = function(e) "interrupted")',
    'cat(if (is.character(r)) r else "finished", as.numeric(Sys.time() - t0, units = "secs"), "\\n")',
    'x <- collect_columns(reader)',
    'cat("next", format(length(x$n), scientific = FALSE), identical(x$a[c(1, 12e6)], rep("some text", 2)), "\\n")',
    'cat("done\\n")'
  ), wait = 1)
  result <- strsplit(grep("^(interrupted|finished)", out, value = TRUE), " ")[[1]]
  expect_identical(result[1], "interrupted")
  expect_lt(as.numeric(result[2]), 5)
  expect_true("next 12000000 TRUE " %in% out)
})
