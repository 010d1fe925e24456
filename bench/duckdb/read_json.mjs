// DuckDB's JSON reader on a case's page files, every column declared, the
// result materialised as a table: the typed-columns contender of bench/run.R.
//
//   node read_json.mjs DIR COLUMNS THREADS REPS [PARQUET]
//
// With PARQUET, the rows are written to that uncompressed Parquet file
// (COPY ... TO) instead, the peer of a reader that writes an Arrow file
// (bench/arrow_file.R), and the counts are read back from the file; its size
// is printed as `bytes`.
//
// DIR holds page*.json (each a JSON array of row objects); COLUMNS is a JSON
// object, column name -> DuckDB type. One untimed run warms the connection
// and the page cache, then REPS runs are timed here, inside this process, so
// Node's and DuckDB's start-up stay out of the figures. Prints one JSON
// object: DuckDB's version, the wall clock and CPU seconds (user + system,
// every thread of this process) of each run, the thread count, the rows and
// the non-null cells per column of the last run's table.
import { readdirSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { performance } from "node:perf_hooks";
import { DuckDBInstance } from "@duckdb/node-api";

const [dir, columnsJson, threadsArg, repsArg, parquet] = process.argv.slice(2);
if (!dir || !columnsJson || !threadsArg) {
  console.error("usage: node read_json.mjs DIR COLUMNS THREADS [REPS]");
  process.exit(2);
}
const threads = Number.parseInt(threadsArg, 10);
const reps = Number.parseInt(repsArg ?? "3", 10);
const columns = JSON.parse(columnsJson);

const literal = (s) => `'${String(s).replaceAll("'", "''")}'`;
const files = readdirSync(dir)
  .filter((f) => /^page.*\.json$/.test(f))
  .sort()
  .map((f) => literal(resolve(join(dir, f))));
const declared = Object.entries(columns)
  .map(([name, type]) => `${literal(name)}: ${literal(type)}`)
  .join(", ");
const read = `SELECT * FROM read_json([${files.join(", ")}], format = 'array', columns = {${declared}})`;
const create = parquet
  ? `COPY (${read}) TO ${literal(parquet)} (FORMAT parquet, COMPRESSION uncompressed)`
  : `CREATE TABLE t AS ${read}`;
const table = parquet ? `read_parquet(${literal(parquet)})` : "t";

const instance = await DuckDBInstance.create(":memory:");
const connection = await instance.connect();
await connection.run(`SET threads = ${threads}`);

const seconds = [];
const cpuSeconds = [];
for (let i = 0; i <= reps; i++) {
  await connection.run("DROP TABLE IF EXISTS t");
  const c0 = process.cpuUsage();
  const t0 = performance.now();
  await connection.run(create);
  const t = (performance.now() - t0) / 1e3;
  const c = process.cpuUsage(c0);
  if (i > 0) {
    seconds.push(t);
    cpuSeconds.push((c.user + c.system) / 1e6);
  }
}

const names = Object.keys(columns);
const counts = await connection.runAndReadAll(
  `SELECT count(*), ${names.map((n) => `count("${n.replaceAll('"', '""')}")`).join(", ")} FROM ${table}`);
const row = counts.getRows()[0].map(Number);
const nonNull = Object.fromEntries(names.map((n, j) => [n, row[j + 1]]));
const setting = await connection.runAndReadAll("SELECT current_setting('threads'), version()");

console.log(JSON.stringify({
  version: String(setting.getRows()[0][1]),
  threads: Number(setting.getRows()[0][0]),
  rows: row[0],
  seconds,
  cpu_seconds: cpuSeconds,
  non_null: nonNull,
  bytes: parquet ? statSync(parquet).size : null,
}));
connection.closeSync();
instance.closeSync();
