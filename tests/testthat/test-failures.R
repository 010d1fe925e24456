test_that("an R error inside an R API call reaches R as R's own error; the next call succeeds", {
  rows <- paste0("[", paste(rep('{"a":"x","b":"1"}', 2e5), collapse = ","), "]")
  pages <- list(page(rows))
  invisible(gc())
  old <- mem.maxVSize()
  on.exit(mem.maxVSize(Inf))
  used <- sum(gc()[, 2])
  mem.maxVSize(ceiling(used) + 1)
  err <- tryCatch(parse_data_json(pages, '["a","b"]', '["text","number"]', ""), error = conditionMessage)
  mem.maxVSize(Inf)
  expect_match(err, "vector memory limit", fixed = TRUE)
  res <- parse_data_json(pages, '["a","b"]', '["text","number"]', "")
  expect_identical(length(res$a), 2e5L)
  expect_true(is_empty_raw_json(charToRaw("[]")))
})

test_that("a loop of failing calls does not grow the process", {
  rss <- function() {
    status <- readLines("/proc/self/status")
    as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmRSS", status, value = TRUE))) * 1024
  }
  skip_if_not(file.exists("/proc/self/status"))
  bad <- list(list(list(page('[{"a":"1"}]')), '["a"]', '["nope"]'),
              list(list(page('[{"a":"1"},')), '["a"]', '["text"]'),
              list(list(page('[{"a":{"coordinates":[0,0]}}]')), '["a"]', '["polygon"]'),
              list(list(page('[{"a":"1"}]')), '["a","b"]', '["text"]'))
  run <- function(n) for (i in seq_len(n)) for (b in bad) {
    try(suppressMessages(parse_data_json(b[[1]], b[[2]], b[[3]], "")), silent = TRUE)
  }
  sink_file <- tempfile()
  zz <- file(sink_file, open = "wt")
  sink(zz, type = "message")
  run(200)
  invisible(gc())
  before <- rss()
  run(2500)
  invisible(gc())
  after <- rss()
  sink(type = "message")
  close(zz)
  expect_lt(after - before, 8 * 1024^2)
})
