\name{parse_data_json}
\alias{parse_data_json}
\title{Typed columns from row pages}
\description{
Reads the JSON row pages of an open-data portal's row API and returns one typed R column
per header entry, as a named list in header order.
}
\usage{
parse_data_json(raw_json, header_col_names, header_col_types, meta_url)
}
\arguments{
\item{raw_json}{a list of raw vectors (or \code{NULL}), each one JSON array of row objects.}
\item{header_col_names}{a JSON array of strings, as one text: the column (field) names.}
\item{header_col_types}{a JSON array of strings, as one text: the portal data-type names.}
\item{meta_url}{the dataset's metadata URL; file links of \code{"photo"} and
\code{"document"} columns are formed under it.}
}
\details{
Data types and their columns: \code{"boolean"} logical; \code{"number"} (numbers given as
text) double; \code{"text"}, \code{"row_identifier"}, \code{"row_version"} character;
\code{"fixed_timestamp"} \code{POSIXct} shown in UTC; \code{"floating_timestamp"}
\code{POSIXct} read in and shown in the session's time zone (\code{Sys.timezone()});
\code{"url"} a list of \code{url} and \code{description}; \code{"photo"} and
\code{"document"} character vectors of file links; \code{"point"}, \code{"line"},
\code{"polygon"}, \code{"multipoint"}, \code{"multiline"}, \code{"multipolygon"} sf geometry
columns; \code{"location"} a list of a point column and the address, city, state and zip.
A cell that its type cannot read becomes that type's missing value.
}
\value{A named list of columns, without class or row names.}
\examples{
pages <- list(charToRaw('[{"id":"7","when":"2024-01-15T10:30:00.000"}]'))
parse_data_json(pages, '["id","when"]', '["number","fixed_timestamp"]', "https://example.org")
}
