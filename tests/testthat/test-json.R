# The JSON grammar and the reader's fault texts are tested in C++; here, how
# they reach R: names, and the diagnostic on standard error.
test_that("header arrays are JSON arrays of strings", {
  res <- call_parse("[]", '["caf\\u00e9"]', '["text"]')
  expect_identical(names(res), "caf\u00e9")
  expect_identical(Encoding(names(res)), "UTF-8")
  for (bad in c('["a",]', "[1]")) {
    res <- expect_panic(call_parse("[]", bad, "[]"), diagnostic = "Failed to parse JSON array")
    expect_match(res$diagnostic, "line [0-9]+ column [0-9]+")
  }
  expect_panic(call_parse("[]", "[]", '["text", 1]'), diagnostic = "Failed to parse JSON array")
})

test_that("header arrays give what the exact header reader gives, on the plain path's edges too", {
  exact <- function(text) .Call(veltadex:::veltadex_header_items, text)
  texts <- c("[]", " [ ] ", '\t[\n"a" ,\r"b"\n]\n', '["a","a"]', '[""]', '["a b","c~"]',
             '["a\\"b"]', '["caf\u00e9"]', '["a","b",]', '["a" "b"]', '["a",,"b"]', '[,"a"]',
             '["a"', '"a"', '["a"]x', '["a"]]', '["a\tb"]', '["a",1]', '[["a"]]', '{"a":1}', "", " ")
  for (text in texts) {
    want <- exact(text)
    if (is.null(want$error)) {
      types <- sprintf("[%s]", paste(rep('"text"', length(want$items)), collapse = ","))
      expect_identical(names(parse_data_json(list(), text, types, "")), want$items, info = text)
    } else {
      res <- expect_panic(call_parse("[]", text, "[]"), diagnostic = "Failed to parse JSON array")
      expect_identical(res$diagnostic, paste0("veltadex: Failed to parse JSON array: ", want$error),
                       info = text)
    }
  }
})

test_that("header texts are taken over without UTF-8 validation", {
  name <- rawToChar(as.raw(c(0x5b, 0x22, 0x61, 0xff, 0x22, 0x5d)))
  Encoding(name) <- "UTF-8"
  res <- parse_data_json(list(), name, '["text"]', "")
  expect_identical(charToRaw(names(res)), as.raw(c(0x61, 0xff)))
})

test_that("pages must be raw vectors holding one JSON array", {
  bad <- list(
    list(list(page("[]"), "[]"), "required value was absent"),
    list(list(NULL), "required value was absent"),
    list(list(raw(0)), "EOF while parsing a value"),
    list(list(page("{}")), "Failed to parse JSON"),
    list(list(page('[{"a":1},]')), "trailing comma"),
    list(list(page(paste0(strrep("[", 128), strrep("]", 128)))), "recursion limit exceeded")
  )
  for (case in bad) {
    expect_panic(parse_data_json(case[[1]], '["a"]', '["text"]', ""), diagnostic = case[[2]])
  }
  expect_identical(call_parse(paste0(strrep("[", 127), strrep("]", 127)), '["a"]', '["text"]')$a, NA_character_)
})

test_that("rows of any kind are kept, in page order", {
  res <- parse_data_json(list(page('[{"a":"1"},{"a":"2"}]'), page('[{"a":"3"}]'), page('[1, "x", null, [2]]')),
                         '["a"]', '["number"]', "")
  expect_identical(res$a, c(1, 2, 3, NA, NA, NA, NA))
})

test_that("numbers keep their kinds where cells read them as doubles", {
  skip_if_not_installed("sf")
  rows <- '[{"p":{"coordinates":[18446744073709551615,-3]}},{"p":{"coordinates":[-0,18446744073709551616]}},
            {"p":{"coordinates":[-9223372036854775808,0.1]}}]'
  got <- lapply(call_parse(rows, '["p"]', '["point"]')$p, unclass)
  expect_identical(got[[1]], c(2^64, -3))
  expect_identical(got[[2]], c(0, 2^64))
  expect_identical(1 / got[[2]][1], -Inf)
  expect_identical(got[[3]], c(-2^63, 0.1))
})

test_that("is_empty_raw_json answers TRUE or FALSE, never NA, and reports nothing", {
  cases <- list("null" = TRUE, " [ ] \n" = TRUE, "{}" = TRUE, "[null]" = FALSE, "{}x" = FALSE, "\ufeff[]" = FALSE)
  for (doc in names(cases)) expect_identical(is_empty_raw_json(page(doc)), cases[[doc]], info = doc)
  expect_false(is_empty_raw_json(raw(0)))
  res <- capture_call(is_empty_raw_json(page("{}x")))
  expect_identical(res$diagnostic, "")
})

test_that("the JSON conformance suite is read by both routines", {
  # The suite lives in the repository and stays out of the package tarball
  # (its file names are not portable), so R CMD check skips this test.
  dir <- file.path(test_path(), "..", "testdata", "jsontestsuite", "test_parsing")
  skip_if_not(dir.exists(dir), "the JSON test suite is not in the package's tests")
  files <- list.files(dir, pattern = "\\.json$", full.names = TRUE)
  expect_gt(length(files), 300)
  for (f in files) {
    bytes <- readBin(f, "raw", file.info(f)$size)
    kind <- substr(basename(f), 1, 1)
    empty <- is_empty_raw_json(bytes)
    expect_true(is.logical(empty) && length(empty) == 1 && !is.na(empty))
    res <- capture_call(parse_data_json(list(bytes), '["a"]', '["text"]', ""))
    if (kind == "n") expect_identical(res$error, "User function panicked: parse_data_json", info = basename(f))
    if (kind == "y" && startsWith(trimws(rawToChar(bytes[bytes != as.raw(0)])), "[")) {
      expect_null(res$error, info = basename(f))
    }
  }
})
