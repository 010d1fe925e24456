test_that("boolean cells read only JSON booleans", {
  expect_identical(one_column("boolean", list("true", "false", "null", '"true"', "1", NULL, "{}")),
                   c(TRUE, FALSE, NA, NA, NA, NA, NA))
})

# The decimal grammar is tested in C++; here, which cells reach it and how
# R receives the result.
test_that("number cells read decimal text from JSON strings only; what fails is NA, not NaN", {
  got <- one_column("number", list('"12.5"', '"-1e3"', '"1e400"', '" 12"', '"1,000"', '"\\u00a012"', "12.5", "null",
                                   "true", "[1]", NULL))
  expect_identical(got, c(12.5, -1000, Inf, rep(NA_real_, 8)))
  expect_false(any(is.nan(got)))
  expect_identical(1 / one_column("number", list('"-0"', '"-1e-400"')), c(-Inf, -Inf))
})

test_that("infinity and not-a-number words are read in any letter case", {
  got <- one_column("number", list('"NaN"', '"inf"', '"-Infinity"', '"+INF"', '"nan"', '"-nan"', '"infinit"'))
  expect_true(is.nan(got[1]) && is.nan(got[5]) && is.nan(got[6]))
  expect_identical(got[2:4], c(Inf, -Inf, Inf))
  expect_true(is.na(got[7]) && !is.nan(got[7]))
})

test_that("text cells keep strings as they are and nothing else", {
  got <- one_column("text", list('"abc"', '""', '"NA"', "5", "true", "null", "{}", NULL, '"caf\\u00e9 \\ud83d\\ude00"'))
  expect_identical(got, c("abc", "", "NA", NA, NA, NA, NA, NA, "caf\u00e9 \U0001F600"))
  expect_identical(Encoding(got[9]), "UTF-8")
  expect_identical(one_column("row_identifier", list("1", "2")), c(NA_character_, NA_character_))
  expect_identical(one_column("row_version", list('"rv-1"')), "rv-1")
})

test_that("a text holding a NUL character has no R form and is missing", {
  expect_identical(one_column("text", list('"a\\u0000b"', '"ok"')), c(NA, "ok"))
})
