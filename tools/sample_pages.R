# Writes the bundled sample dataset inst/extdata/city-requests: three pages of
# 150 city service requests each, as a row API returns them, and
# columns.json with the two headers and the metadata URL. Fixed seed, so the
# files are the same at every run; the articles and examples read them.
#   Rscript tools/sample_pages.R
args <- commandArgs(trailingOnly = FALSE)
script <- sub("^--file=", "", args[grep("^--file=", args)])
root <- normalizePath(file.path(dirname(script), ".."))
out <- file.path(root, "inst", "extdata", "city-requests")
dir.create(out, showWarnings = FALSE, recursive = TRUE)

set.seed(20240401)
rows <- 450L
page_rows <- 150L
categories <- c("Pothole", "Streetlight out", "Graffiti", "Missed pickup", "Tree trim", "Water leak")
weights <- c(0.28, 0.18, 0.16, 0.16, 0.12, 0.10)
# Typical repair costs by category, in dollars.
cost_mean <- c(420, 180, 95, 0, 650, 1200)
category <- sample(seq_along(categories), rows, replace = TRUE, prob = weights)
# Opened between April and September 2024: no clock change in Chicago then,
# so every floating timestamp is a time that exists.
opened <- as.POSIXct("2024-04-01 00:00:00", tz = "UTC") + sort(runif(rows, 0, 182 * 86400))
open <- runif(rows) < 0.22
closed <- opened + runif(rows, 3600, 21 * 86400)
closed[open] <- NA
cost <- round(rlnorm(rows, log(pmax(cost_mean[category], 1)), 0.5), 2)
cost[cost_mean[category] == 0] <- NA
# A few costs not estimated yet: a JSON null.
cost[sample(rows, 12)] <- NA
ward <- sample(1:50, rows, replace = TRUE)
lon <- round(-87.85 + 0.30 * rbeta(rows, 2, 2), 5)
lat <- round(41.66 + 0.36 * rbeta(rows, 2, 2), 5)
# Some requests come without a place.
no_site <- sample(rows, 9)

stamp <- function(t) format(t, "%Y-%m-%dT%H:%M:%S.000", tz = "UTC")
quote <- function(s) paste0("\"", s, "\"")
row_json <- function(i) {
  members <- c(
    sprintf("\"request_id\":\"SR24-%06d\"", 10000L + i),
    sprintf("\"category\":%s", quote(categories[category[i]])),
    sprintf("\"status\":%s", quote(if (open[i]) "Open" else "Closed")),
    sprintf("\"ward\":\"%d\"", ward[i]),
    sprintf("\"opened_at\":%s", quote(stamp(opened[i]))),
    if (!open[i]) sprintf("\"closed_at\":%s", quote(stamp(closed[i]))),
    sprintf("\"cost_estimate\":%s", if (is.na(cost[i])) "null" else quote(format(cost[i], nsmall = 2))),
    if (!i %in% no_site)
      sprintf("\"site\":{\"type\":\"Point\",\"coordinates\":[%s,%s]}", format(lon[i], nsmall = 5),
              format(lat[i], nsmall = 5)))
  paste0("{", paste(members, collapse = ","), "}")
}
for (p in seq_len(rows / page_rows)) {
  at <- (p - 1L) * page_rows + seq_len(page_rows)
  text <- paste0("[\n", paste(vapply(at, row_json, ""), collapse = ",\n"), "\n]\n")
  writeChar(text, file.path(out, sprintf("page-%d.json", p)), eos = NULL, useBytes = TRUE)
}
writeLines(c(
  "{",
  "  \"meta_url\": \"https://data.example.org/api/views/city-req1\",",
  "  \"names\": [\"request_id\", \"category\", \"status\", \"ward\", \"opened_at\", \"closed_at\", \"cost_estimate\", \"site\"],",
  "  \"types\": [\"text\", \"text\", \"text\", \"number\", \"floating_timestamp\", \"floating_timestamp\", \"number\", \"point\"]",
  "}"), file.path(out, "columns.json"))
