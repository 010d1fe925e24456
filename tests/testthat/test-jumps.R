# Every way a user's R code leaves a long call by a jump reaches that user's
# handlers in an interactive session, where the call has a progress bar to
# take down, and the session goes on: the next call gives
# the right result. The signal comes from the process itself, a second after
# the call starts; each case prints one line. The long call's polls wait for
# the jump (a test hook), so that it comes while the call runs, however fast.

jump_cases <- data.frame(
  label = c("tryCatch", "calling", "timelimit", "nested", "exiting"),
  code = c(
    # An interrupt caught by an exiting handler.
    'signal_in(1); r <- tryCatch(long(), interrupt = function(e) "interrupted")
     report("tryCatch", identical(r, "interrupted"))',
    # A calling handler sees it, try() does not stop it, and it ends the
    # top-level expression.
    'seen <- FALSE; signal_in(1); withCallingHandlers(try(long(), silent = TRUE), interrupt = function(e) seen <<- TRUE)
     report("calling", seen)',
    # How Shiny apps and withTimeout bound a call: R's error from the poll.
    'r <- tryCatch({ setTimeLimit(elapsed = 1, transient = TRUE); long() }, error = function(e) conditionMessage(e))
     setTimeLimit(); report("timelimit", is.character(r) && grepl("time limit", r))',
    # A calling handler that converts again while the long call is stopping.
    'inner <- NULL; signal_in(1)
     r <- tryCatch(withCallingHandlers(long(), interrupt = function(e) inner <<- small()), interrupt = function(e) "interrupted")
     report("nested", identical(inner, list(a = "x", n = 1)) && identical(r, "interrupted"))',
    # An exiting handler that converts again.
    'signal_in(1); r <- tryCatch(long(), interrupt = function(e) small())
     report("exiting", identical(r, list(a = "x", n = 1)))'
  )
)

run_session <- function() {
  # The bar exists from the call's first checkpoint; cli draws it only after
  # its show_after (two seconds), so the signal seldom lands inside cli's own
  # R code, which an interrupt can leave half-updated for the next bar.
  run_r_session(c(
    'row <- \'{"a":"some text","n":"12.5","t":"2024-01-01T10:00:00","b":true}\'',
    'page <- charToRaw(paste0("[", paste(rep(row, 1e6), collapse = ","), "]"))',
    'long <- function() {',
    '  invisible(.Call(veltadex:::veltadex_fail_next, "interrupt", 1))',
    '  parse_data_json(rep(list(page), 20), \'["a","n","t","b"]\', \'["text","number","floating_timestamp","boolean"]\', "")',
    '}',
    'small <- function() parse_data_json(list(charToRaw(\'[{"a":"x","n":"1"}]\')), \'["a","n"]\', \'["text","number"]\', "")',
    'signal_in <- function(s) system(sprintf("(sleep %s; kill -INT %d) &", s, Sys.getpid()))',
    'report <- function(label, ok) cat(sprintf("CASE %s %s %s\\n", label, isTRUE(ok), identical(small(), list(a = "x", n = 1))))',
    jump_cases$code,
    'cat("done\\n")'
  ), interactive = TRUE)
}

test_that("a jump out of a long call reaches the user's handlers, and the session goes on", {
  out <- run_session()
  for (label in jump_cases$label)
    expect_true(paste("CASE", label, "TRUE TRUE") %in% out, info = paste(label, paste(out, collapse = "\n")))
  expect_true("done" %in% out)
})
