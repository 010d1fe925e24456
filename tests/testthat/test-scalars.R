test_that("boolean cells read only JSON booleans", {
  expect_identical(one_column("boolean", list("true", "false", "null", '"true"', "1", NULL, "{}")),
                   c(TRUE, FALSE, NA, NA, NA, NA, NA))
})

test_that("number cells read the decimal grammar from JSON strings only", {
  cases <- c('"12.5"' = 12.5, '"-3"' = -3, '"1e3"' = 1000, '".5"' = 0.5, '"5."' = 5, '"+7"' = 7,
             '"1E-2"' = 0.01, '"007"' = 7, '"-0"' = 0, '"1e400"' = Inf, '"-1e400"' = -Inf, '"1e-400"' = 0,
             '"0.1"' = 0.1, '"9007199254740993"' = 9007199254740992,
             '" 12"' = NA, '"12 "' = NA, '"1,000"' = NA, '"0x1A"' = NA, '""' = NA, '"+"' = NA, '"-"' = NA,
             '"e5"' = NA, '"1e"' = NA, '"1e+"' = NA, '"NA"' = NA, '"1_000"' = NA, '"1d"' = NA, '"1f"' = NA,
             '"."' = NA, '"1.2.3"' = NA, '"++1"' = NA, '"\\u00a012"' = NA,
             "12.5" = NA, "null" = NA, "true" = NA, "[1]" = NA)
  got <- one_column("number", as.list(names(cases)))
  expect_identical(got, unname(cases))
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
