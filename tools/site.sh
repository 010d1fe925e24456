#!/usr/bin/env bash
# Builds the pkgdown site into build/site from the package installed in
# build/rlib (reference pages with their examples run, README as the home
# page, the two articles knitted), then opens it in headless Chromium over
# the loopback: the reference index must list every help page, each article
# must show code output and at least one plot image that the browser
# loaded, and each help page with examples must show their output.
# Screenshots of the index and the articles go to build/site-shots. Fails
# when a page is missing or lacks any of these.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
lib=$root/build/rlib
site=$root/build/site
shots=$root/build/site-shots
log=$root/build/site.log
[ -d "$lib/veltadex" ] || bash tools/install.sh
command -v chromium > /dev/null || { echo "site: chromium not found (tools/setup.sh installs it)"; exit 1; }
rm -rf "$site" "$shots"
mkdir -p "$shots"

# The installed package, not a build in the source tree; two threads at most;
# no network (pkgdown would ask CRAN and Bioconductor for the home page's links).
if ! R_LIBS=$lib VELTADEX_THREADS=2 TZ=America/Chicago Rscript -e '
    options(pkgdown.internet = FALSE)
    pkgdown::build_site(".", install = FALSE, new_process = FALSE, preview = FALSE)' > "$log" 2>&1; then
  tail -n 40 "$log"; echo "site: pkgdown failed"; exit 1
fi
if grep -E '^(Error|Warning)' "$log"; then echo "site: pkgdown reported the above"; exit 1; fi

# Every help page: pkgdown names its reference page after the Rd file.
topics=()
with_examples=()
for rd in man/*.Rd; do
  topics+=("$(basename "$rd" .Rd)")
  grep -q '^\\examples{' "$rd" && with_examples+=("$(basename "$rd" .Rd)")
done
articles=(getting-started large-datasets)
for page in index.html reference/index.html "${articles[@]/#/articles/}" "${topics[@]/#/reference/}"; do
  case $page in *.html) ;; *) page=$page.html ;; esac
  [ -s "$site/$page" ] || { echo "site: $page was not built"; exit 1; }
done

# The browser's check: a page of the same origin loads each page in a frame
# and reports what it shows, once every image has loaded or failed.
json_list() { local out="" x; for x in "$@"; do out+="${out:+,}\"$x\""; done; echo "[$out]"; }
cat > "$site/browser-check.html" <<HTML
<!DOCTYPE html>
<html><body><pre id="report">running</pre><iframe id="frame" width="1280" height="900"></iframe>
<script>
const topics = $(json_list "${topics[@]}");
const withExamples = $(json_list "${with_examples[@]}");
const pages = ["reference/index.html"].concat(
  $(json_list "${articles[@]}").map(a => "articles/" + a + ".html"),
  withExamples.map(t => "reference/" + t + ".html"));
const frame = document.getElementById("frame");
const lines = [];
function load(url) {
  return new Promise(done => { frame.onload = () => done(frame.contentDocument); frame.src = url; });
}
function settled(img) {
  return img.complete ? Promise.resolve() : new Promise(done => { img.onload = img.onerror = done; });
}
(async () => {
  for (const url of pages) {
    const doc = await load(url);
    const main = doc.querySelector("main") || doc.body;
    const imgs = Array.from(main.querySelectorAll("img"));
    await Promise.all(imgs.map(settled));
    const plots = imgs.filter(i => i.naturalWidth > 100 && /\.png$/.test(i.getAttribute("src"))).length;
    const output = Array.from(main.querySelectorAll("pre")).filter(p => /(^|\n)#> /.test(p.textContent)).length;
    const linked = topics.filter(t => main.querySelector('a[href="' + t + '.html"]')).length;
    lines.push([url, "title=" + JSON.stringify(doc.title), "outputs=" + output, "plots=" + plots,
                "topics_linked=" + linked + "/" + topics.length,
                "height=" + doc.documentElement.scrollHeight].join(" "));
  }
  document.getElementById("report").textContent = lines.join("\n") + "\ndone";
})();
</script></body></html>
HTML

port_file=$(mktemp)
python3 -m http.server 0 --bind 127.0.0.1 --directory "$site" > "$port_file" 2>&1 &
server=$!
trap 'kill "$server" 2> /dev/null || true; rm -f "$port_file"' EXIT
port=""
for _ in $(seq 1 50); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$port_file" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$port_file"; echo "site: the local HTTP server did not start"; exit 1; }
base="http://127.0.0.1:$port"
browser=(chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run)

report=$("${browser[@]}" --virtual-time-budget=30000 --dump-dom "$base/browser-check.html" 2> "$shots/chromium.log" |
  sed -n '/<pre id="report">/,/<\/pre>/p' | sed 's/<[^>]*>//g; s/&quot;/"/g; s/&amp;/\&/g')
echo "$report"
grep -q '^done$' <<< "$report" || { echo "site: the browser's check did not finish"; exit 1; }
status=0
while read -r url rest; do
  [ "$url" = done ] && continue
  outputs=$(sed -n 's/.*outputs=\([0-9]*\).*/\1/p' <<< "$rest")
  plots=$(sed -n 's/.*plots=\([0-9]*\).*/\1/p' <<< "$rest")
  linked=$(sed -n 's/.*topics_linked=\([0-9]*\)\/\([0-9]*\).*/\1 \2/p' <<< "$rest")
  case $url in
    reference/index.html)
      [ "${linked% *}" = "${linked#* }" ] || { echo "site: the reference index links ${linked% *} of ${linked#* } help pages"; status=1; } ;;
    articles/*)
      [ "$outputs" -gt 0 ] || { echo "site: $url shows no code output"; status=1; }
      [ "$plots" -gt 0 ] || { echo "site: $url shows no plot image"; status=1; } ;;
    reference/*)
      [ "$outputs" -gt 0 ] || { echo "site: $url shows no example output"; status=1; } ;;
  esac
done <<< "$report"

# Screenshots, each as tall as its page (at most 16,000 pixels).
for page in reference/index.html "${articles[@]/#/articles/}"; do
  case $page in *.html) ;; *) page=$page.html ;; esac
  height=$(grep "^$page " <<< "$report" | sed -n 's/.*height=\([0-9]*\).*/\1/p')
  height=${height:-2000}
  [ "$height" -gt 16000 ] && height=16000
  name=$(basename "$page" .html)
  [ "$page" = reference/index.html ] && name=reference-index
  "${browser[@]}" --window-size=1280,"$height" --screenshot="$shots/$name.png" "$base/$page" 2>> "$shots/chromium.log" > /dev/null
  [ -s "$shots/$name.png" ] || { echo "site: no screenshot of $page"; status=1; }
done
ls -l "$shots"/*.png
[ "$status" -eq 0 ] && echo "site: built in $site; index, articles and examples checked in Chromium"
exit "$status"
