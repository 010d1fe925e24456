test_that("an R error inside an R API call reaches R as R's own error; the next call succeeds", {
  # 200 columns read the same member, so the result needs far more vector
  # memory than the pages: R refuses an allocation part-way through.
  pages <- list(page(paste0("[", paste(rep('{"a":"1"}', 2e5), collapse = ","), "]")))
  names <- json_array(rep("a", 200))
  types <- json_array(rep("number", 200))
  on.exit(mem.maxVSize(Inf))
  invisible(gc())
  mem.maxVSize(ceiling(gc()[2, 4]) + 1)
  err <- tryCatch(parse_data_json(pages, names, types, ""), error = conditionMessage)
  mem.maxVSize(Inf)
  expect_match(err, "vector memory", fixed = TRUE)
  res <- parse_data_json(pages, '["a","a"]', '["number","text"]', "")
  expect_identical(res[[1]][2e5], 1)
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
