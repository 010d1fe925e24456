\name{is_empty_raw_json}
\alias{is_empty_raw_json}
\title{Is a JSON document empty?}
\description{
Tells whether one downloaded JSON document is \code{null}, an empty array or an empty
object. A document that cannot be read is not empty.
}
\usage{
is_empty_raw_json(raw_json)
}
\arguments{
\item{raw_json}{a raw vector holding the document.}
}
\value{\code{TRUE} or \code{FALSE}, never \code{NA}.}
\examples{
is_empty_raw_json(charToRaw("[]"))
is_empty_raw_json(charToRaw('[{"a":1}]'))
}
