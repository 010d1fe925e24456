library(testthat)
library(veltadex)

test_check("veltadex")
