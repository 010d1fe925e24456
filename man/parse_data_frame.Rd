\name{parse_data_frame}
\alias{parse_data_frame}
\title{A data frame or sf object from row pages}
\description{
Reads the JSON row pages of an open-data portal's row API, as \code{\link{parse_data_json}}
does, and returns the columns as one data frame: an sf object when there is any geometry
or location column, otherwise a plain \code{data.frame}.
}
\usage{
parse_data_frame(raw_json, header_col_names, header_col_types, meta_url, tz = NULL)
}
\arguments{
\item{raw_json}{a list of raw vectors, each one JSON array of row objects; one raw vector
(one page); or \code{NULL} (no pages). Pages are bytes, as \code{httr2::resp_body_raw()} or
\code{readBin()} give them, never text.}
\item{header_col_names}{the column (field) names: one text holding a JSON array of strings,
as the portal's response header gives it, or a character vector of the names. A single
string is read as JSON when its first character other than white space is \code{[}; give a
one-column header whose name starts with \code{[} as JSON.}
\item{header_col_types}{the portal data-type names, in either of the same two forms.}
\item{meta_url}{one text: the dataset's metadata URL, for \code{"photo"} and
\code{"document"} links.}
\item{tz}{the time zone floating timestamps are read in: \code{NULL} (the default) for the
session's, read as \code{\link{parse_data_json}} reads it, where the POSIX form
\code{":Area/City"} also names Area/City; or a zone name the package knows (an error of
class \code{veltadex_argument_error} names any other). A zone given here is also the one the
date-time columns are shown in (their \code{"tzone"}).}
}
\details{
The conversion of every cell, the rules that give \code{NA} and the time zone are those of
\code{\link{parse_data_json}}; so are the character columns,
whose strings are made when first read unless \code{options(veltadex.lazy_strings = FALSE)}
is set (see there).

The arguments are checked before any page is read, and a fault is an R error of class
\code{c("veltadex_argument_error", "veltadex_error", "error", "condition")} that names the
argument and what was expected: pages given as
text, a header that is not a JSON array of strings, headers of different lengths. A page that fails
(broken JSON, malformed nesting in a geometry cell) gives an error of class
\code{veltadex_error} whose message is the reason, after the page's number among the pages
and, for a geometry cell, its row within the page and its column (\code{"page 2, row 12,
column 3 ("geom"): malformed geometry cell: ..."}). The same come in its fields
\code{reason}, \code{page}, \code{row} and \code{column} (\code{NA} where they do not
apply). Both
show the call of \code{parse_data_frame()}; nothing is written to standard error.

A data type the library does not read (the portal has more, such as \code{"calendar_date"}
or \code{"checkbox"}) is read as text: the cells' strings are kept, JSON booleans become
\code{"true"} or \code{"false"}, and other values \code{NA}. One warning of class
\code{veltadex_unknown_type_warning} names every such column with its type (fields
\code{columns} and \code{types}). With \code{options(veltadex.unknown_types = "error")}
such a type is an error of class \code{veltadex_argument_error} instead, naming the column,
its type and the accepted names; the default is \code{"text"}, and any other value of the
option is an error of the same class. \code{\link{parse_data_json}} always fails on them.

Values that become \code{NA} for a reason the conversion knows are counted, and each column
that has any gives one warning of class \code{veltadex_na_warning} with the count for each
reason (fields \code{column}, \code{type} and \code{counts}, a named vector):
\describe{
\item{\code{not_text}}{a number, timestamp or text cell given as a JSON number, boolean,
array or object rather than as a JSON string (the portal writes numbers as text);}
\item{\code{unparsed}}{text that is no number (\code{"number"}) or no timestamp, or a
floating timestamp of a date that does not exist;}
\item{\code{gap}, \code{overlap}}{a floating timestamp at a wall-clock time that the zone's
clocks skip (daylight-saving time begins) or show twice (it ends): neither instant is
guessed.}
}
The values are the same as without the warnings; missing cells and JSON nulls are not
counted. \code{suppressWarnings(classes = "veltadex_na_warning")} silences them.

Columns come in header order, under their header names; repeated names are made unique as
\code{data.frame()} makes them (\code{make.unique(sep = ".")}: \code{id}, \code{id.1}), after a
\code{url} or \code{location} column is spread into its members. A \code{"url"} column \code{u}
becomes the two columns \code{u.url} and \code{u.description}; a \code{"location"} column
\code{loc} becomes \code{loc.geometry} (an \code{sfc_POINT} column, x = longitude),
\code{loc.address}, \code{loc.city}, \code{loc.state} and \code{loc.zip}. Row names are
\code{1..n}. Pages without rows give zero rows with every column of its class.

With any geometry or location column the result has class \code{c("sf", "data.frame")}; its
active geometry is the first column of a geometry type (\code{"point"}, \code{"line"},
\code{"polygon"}, \code{"multipoint"}, \code{"multiline"}, \code{"multipolygon"}) in column
order, or where there is none the first location's point (\code{loc.geometry}); the other
geometry columns stay sfc columns. This needs the sf package, which such columns need
anyway. Without header columns the result is a data frame with no columns and no rows.

The result is an ordinary data frame for other tools: \code{tibble::as_tibble()},
\code{data.table::as.data.table()}, \code{sf::st_drop_geometry()}, \code{plot()} and
\code{sf::st_bbox()} take it as it is.
}
\value{A \code{data.frame}, or an sf object with geometry.}
\seealso{\code{\link{parse_data_json}}; \code{\link{page_reader}} to convert pages as they
are downloaded.}
\examples{
pages <- list(charToRaw(paste0('[{"n":"1.5","u":{"url":"https://x.org","description":"X"}},',
                               '{"n":"2"}]')))
parse_data_frame(pages, '["n","u"]', '["number","url"]', "")
# The same headers as character vectors, one page as one raw vector.
parse_data_frame(pages[[1]], c("n", "u"), c("number", "url"), "")
# A number given as a JSON number is NA, with a warning that counts such values.
parse_data_frame(charToRaw('[{"n":"1.5"},{"n":2}]'), "n", "number", "")
# A type the library does not read is read as text, with a warning; or, on
# request, refused.
flags <- charToRaw('[{"done":true,"due":"2024-05-01"},{"done":false}]')
parse_data_frame(flags, c("done", "due"), c("checkbox", "calendar_date"), "")
old <- options(veltadex.unknown_types = "error")
tryCatch(parse_data_frame(flags, c("done", "due"), c("checkbox", "calendar_date"), ""),
         veltadex_argument_error = conditionMessage)
options(old)

if (requireNamespace("sf", quietly = TRUE)) {
  # The bundled sample: three pages of 150 city service requests.
  sample_dir <- system.file("extdata", "city-requests", package = "veltadex")
  pages <- lapply(file.path(sample_dir, sprintf("page-\%d.json", 1:3)),
                  function(path) readBin(path, "raw", file.size(path)))
  requests <- parse_data_frame(pages,
    '["request_id","category","status","ward","opened_at","closed_at","cost_estimate","site"]',
    '["text","text","text","number","floating_timestamp","floating_timestamp","number","point"]',
    "https://data.example.org/api/views/city-req1", tz = "America/Chicago")
  print(requests[1:5, c("request_id", "category", "opened_at", "cost_estimate")])
  plot(requests["category"], pch = 20, key.pos = 1)
  sf::st_bbox(requests)
}
}
