# Converts the bundled example (two pages of a small service-request dataset
# with every supported column type) and prints what a user sees.
suppressPackageStartupMessages(library(veltadex))
# Floating timestamps are read in the session's zone; the example's city is Chicago.
Sys.setenv(TZ = "America/Chicago")
dir <- system.file("extdata", "service-requests", package = "veltadex")
columns <- jsonlite::fromJSON(file.path(dir, "columns.json"))
pages <- lapply(file.path(dir, c("page-1.json", "page-2.json")), function(f) readBin(f, "raw", file.size(f)))

result <- parse_data_json(pages,
                          as.character(jsonlite::toJSON(columns$names)),
                          as.character(jsonlite::toJSON(columns$types)),
                          columns$meta_url)

cat("Session time zone:", Sys.timezone(), "\n\n")
str(result, give.attr = FALSE, vec.len = 3, nchar.max = 60)
cat("\nThe point column, as sf prints it:\n")
print(result$site)
cat("\nAs a data frame (an sf object with every column), parse_data_frame():\n")
requests <- parse_data_frame(pages,
                             as.character(jsonlite::toJSON(columns$names)),
                             as.character(jsonlite::toJSON(columns$types)),
                             columns$meta_url)
print(requests[, c("request_id", "status_open", "cost_estimate", "reported_at", "address.city")])
cat("\nIts bounding box:\n")
print(sf::st_bbox(requests))
