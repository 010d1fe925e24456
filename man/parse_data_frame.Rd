\name{parse_data_frame}
\alias{parse_data_frame}
\title{A data frame or sf object from row pages}
\description{
Reads the JSON row pages of an open-data portal's row API, as \code{\link{parse_data_json}}
does, and returns the columns as one data frame: an sf object when there is any geometry
or location column, otherwise a plain \code{data.frame}.
}
\usage{
parse_data_frame(raw_json, header_col_names, header_col_types, meta_url)
}
\arguments{
\item{raw_json}{a list of raw vectors (or \code{NULL}), each one JSON array of row objects.}
\item{header_col_names}{one text holding a JSON array of strings: the column (field) names.}
\item{header_col_types}{one text holding a JSON array of strings: the portal data-type names.}
\item{meta_url}{one text: the dataset's metadata URL, for \code{"photo"} and
\code{"document"} links.}
}
\details{
The arguments, the conversion of every cell, the rules that give \code{NA}, the time zone
and the errors are those of \code{\link{parse_data_json}}; so are the character columns,
whose strings are made when first read unless \code{options(veltadex.lazy_strings = FALSE)}
is set (see there).

Columns come in header order, under their header names. A \code{"url"} column \code{u}
becomes the two columns \code{u.url} and \code{u.description}; a \code{"location"} column
\code{loc} becomes \code{loc.geometry} (an \code{sfc_POINT} column, x = longitude),
\code{loc.address}, \code{loc.city}, \code{loc.state} and \code{loc.zip}. Row names are
\code{1..n}. Pages without rows give zero rows with every column of its class.

With any geometry or location column the result has class \code{c("sf", "data.frame")}; its
active geometry is the first geometry column in column order, and the other geometry
columns stay sfc columns. This needs the sf package, which such columns need anyway. Without
header columns the result is a data frame with no columns and no rows.

The result is an ordinary data frame for other tools: \code{tibble::as_tibble()},
\code{data.table::as.data.table()}, \code{sf::st_drop_geometry()}, \code{plot()} and
\code{sf::st_bbox()} take it as it is.
}
\value{A \code{data.frame}, or an sf object with geometry.}
\seealso{\code{\link{parse_data_json}}}
\examples{
pages <- list(charToRaw(paste0('[{"n":"1.5","u":{"url":"https://x.org","description":"X"}},',
                               '{"n":"2"}]')))
parse_data_frame(pages, '["n","u"]', '["number","url"]', "")

if (requireNamespace("sf", quietly = TRUE)) {
  dir <- system.file("extdata", "service-requests", package = "veltadex")
  pages <- lapply(file.path(dir, c("page-1.json", "page-2.json")),
                  function(f) readBin(f, "raw", file.size(f)))
  requests <- parse_data_frame(pages,
    '["request_id","status_open","cost_estimate","reported_at","site","address"]',
    '["text","boolean","number","fixed_timestamp","point","location"]',
    "https://data.example.org/api/views/svc3-req9")
  print(requests[, c("request_id", "cost_estimate", "address.city")])
  print(requests$site)
}
}
