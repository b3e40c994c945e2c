// Reads URL texts with our parser (through url_results) and with Node.js's URL, which follows the
// WHATWG URL standard, and compares the two readings: refused or accepted, the href and every
// component. Differences listed in url_differences.mjs are counted by kind; any other is a fault,
// and the run fails.
//
//   node url_compare.mjs --results PATH/url_results [--corpus FOLDER]... [--generate N] [--seed S]
//                        [--examples K]
//
// Corpus files are read as UTF-8 (malformed bytes as U+FFFD, as a browser would hand them over);
// --generate adds N more distinct texts from url_inputs.mjs.
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { classify, DIFFERENCES } from './url_differences.mjs';
import { generateInputs } from './url_inputs.mjs';

function parseArguments(argv) {
  const options = { corpora: [], generate: 0, seed: 1, examples: 5, results: null };
  for (let i = 0; i < argv.length; ++i) {
    const value = argv[i + 1];
    switch (argv[i]) {
      case '--results': options.results = value; break;
      case '--corpus': options.corpora.push(value); break;
      case '--generate': options.generate = Number(value); break;
      case '--seed': options.seed = Number(value); break;
      case '--examples': options.examples = Number(value); break;
      default: throw new Error(`unknown argument ${argv[i]}`);
    }
    ++i;
  }
  if (!options.results) throw new Error('--results PATH/url_results is required');
  return options;
}

function corpusTexts(folder) {
  const decoder = new TextDecoder('utf-8');
  return readdirSync(folder)
    .map((name) => join(folder, name))
    .filter((path) => statSync(path).isFile())
    .map((path) => decoder.decode(readFileSync(path)));
}

// Our readings, one per text, in order.
function oursOf(results, texts) {
  const input = texts.map((text) => Buffer.from(text, 'utf8').toString('hex')).join('\n') + '\n';
  const run = spawnSync(results, [], { input, maxBuffer: 1 << 30, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`${results} failed (${run.status ?? run.signal}): ${run.stderr}`);
  const lines = run.stdout.split('\n');
  lines.pop();
  if (lines.length !== texts.length) throw new Error(`${results} answered ${lines.length} of ${texts.length} texts`);
  return lines.map((line) => JSON.parse(line));
}

// The reference's reading in our form. A host is present exactly when "//" follows the scheme; an
// empty query or fragment shows only as the "?" or "#" that the href ends with.
function theirsOf(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  const scheme = url.protocol.slice(0, -1);
  const fragment = url.hash ? url.hash.slice(1) : url.href.endsWith('#') ? '' : null;
  const beforeFragment = fragment === null ? url.href : url.href.slice(0, url.href.length - fragment.length - 1);
  const query = url.search ? url.search.slice(1) : beforeFragment.endsWith('?') ? '' : null;
  return {
    href: url.href,
    scheme,
    username: url.username,
    password: url.password,
    host: url.href.startsWith(`${scheme}://`) ? url.hostname : null,
    port: url.port === '' ? null : Number(url.port),
    path: url.pathname,
    query,
    fragment,
  };
}

const COMPONENTS = ['href', 'scheme', 'username', 'password', 'host', 'port', 'path', 'query', 'fragment'];

// What differs, or null when both read the text alike.
function differenceOf(ours, theirs) {
  if (ours === null && theirs === null) return null;
  if (ours === null) return 'refused by us, accepted by the reference';
  if (theirs === null) return 'accepted by us, refused by the reference';
  const differing = COMPONENTS.filter((name) => ours[name] !== theirs[name]);
  return differing.length === 0 ? null : `differ in ${differing.join(', ')}`;
}

const options = parseArguments(process.argv.slice(2));
const seeds = [...new Set(options.corpora.flatMap(corpusTexts))];
const texts = seeds.concat(generateInputs(options.generate, seeds, new Set(seeds), options.seed));
const ours = oursOf(options.results, texts);

const differences = [];
let agreeing = 0;
for (let i = 0; i < texts.length; ++i) {
  const theirs = theirsOf(texts[i]);
  const what = differenceOf(ours[i], theirs);
  if (what === null) ++agreeing;
  else differences.push({ text: texts[i], ours: ours[i], theirs, what });
}
// Our reading of the reference's href tells a host mapping or a path the reference left
// unresolved from a fault.
const acceptedByTheirs = differences.filter((d) => d.theirs !== null);
oursOf(options.results, acceptedByTheirs.map((d) => d.theirs.href)).forEach((reading, i) => {
  acceptedByTheirs[i].oursOnTheirs = reading;
});

const byKind = new Map();
for (const d of differences) {
  const known = classify(d.text, d.ours, d.theirs, d.oursOnTheirs ?? null);
  const key = known ? `${known.side === 'ours' ? 'deliberate' : 'reference differs from the standard'}: ${known.kind}`
    : `FAULT: ${d.what}`;
  if (!byKind.has(key)) byKind.set(key, []);
  byKind.get(key).push(d);
}

console.log(`URL comparison with Node.js ${process.version}: ${texts.length} distinct texts `
  + `(${seeds.length} from corpora, ${texts.length - seeds.length} generated), ${agreeing} read alike, `
  + `${differences.length} differently`);
let faults = 0;
for (const [key, list] of [...byKind].sort((a, b) => b[1].length - a[1].length)) {
  console.log(`  ${String(list.length).padStart(7)}  ${key}`);
  if (key.startsWith('FAULT')) faults += list.length;
  for (const d of list.slice(0, options.examples)) {
    console.log(`           ${JSON.stringify(d.text)}`);
    console.log(`             ours:   ${JSON.stringify(d.ours)}`);
    console.log(`             theirs: ${JSON.stringify(d.theirs)}`);
  }
}
console.log('Known differences:');
for (const d of DIFFERENCES) console.log(`  [${d.side}] ${d.kind}: ${d.why}`);
process.exit(faults === 0 ? 0 : 1);
