// Every known way in which our URL parser and Node.js's URL may read the same text differently.
// Anything else the comparison finds is a fault of ours. Each kind says whose side it is:
//   "ours"       deliberate in our parser, and the reason;
//   "reference"  the reference does not read the text as the current WHATWG standard does, and our
//                parser does.
//
// Each `matches(input, ours, theirs, oursOnTheirs)` looks at one difference: `ours` and `theirs`
// are the two readings (null when refused; else href and components as url_compare.mjs reads
// them), `oursOnTheirs` our reading of the reference's href (when the reference accepted).

import { domainToUnicode } from 'node:url';

// Whether any character of the host part of the text is non-ASCII, also once percent-decoded.
function nonAsciiInHostOf(input) {
  // As the parser does: controls and spaces off both ends, tabs and newlines out.
  const text = input.replace(/^[\x00-\x20]+|[\x00-\x20]+$/g, '').replace(/[\t\n\r]/g, '');
  const afterScheme = text.replace(/^[^:]*:[\\/]*/, '');
  const authority = afterScheme.split(/[\\/?#]/)[0];
  const host = authority.slice(authority.lastIndexOf('@') + 1);
  return /[^\x00-\x7f]|%[89a-f][0-9a-f]/i.test(host);
}

function punycodeLabels(host) {
  return host == null ? [] : host.split('.').filter((label) => label.startsWith('xn--'));
}

// The components other than the href and those named, alike in both readings.
function alikeBut(ours, theirs, ...names) {
  return Object.keys(theirs).every((name) => name === 'href' || names.includes(name) || ours[name] === theirs[name]);
}

// A parsed path never holds a "." or ".." segment (also written with %2e): they are resolved.
function holdsDotSegment(path) {
  return path.split('/').some((segment) => /^(\.|%2e){1,2}$/i.test(segment));
}

// Whether our reading of the reference's href is ours, or differs from theirs only in ways the
// reference is known to get wrong.
function sameUpToReferenceFaults(oursOnTheirs, theirs) {
  if (oursOnTheirs === null) return false;
  if (oursOnTheirs.href === theirs.href) return true;
  return REFERENCE_FAULTS.some((kind) => kind.matches(theirs.href, oursOnTheirs, theirs, oursOnTheirs));
}

const REFERENCE_FAULTS = [
  {
    kind: '"^" in a path left as it is',
    side: 'reference',
    why: 'the standard percent-encodes "^" in paths (it joined the path percent-encode set); '
      + 'Node.js up to at least 20 keeps it',
    matches: (input, ours, theirs) =>
      ours !== null && theirs !== null && theirs.path.includes('^')
      && theirs.href.replace(theirs.path, () => theirs.path.replaceAll('^', '%5E')) === ours.href,
  },
  {
    kind: 'xn-- label that decodes to ASCII only or to "xn--…"',
    side: 'reference',
    why: 'IDNA processing (UTS #46 since Unicode 15.1) refuses an xn-- label that is empty or ASCII once '
      + 'decoded ("xn--abc-"), or whose decoded text begins "xn--"; Node.js 20 accepts both',
    matches: (input, ours, theirs) =>
      ours === null && theirs !== null && punycodeLabels(theirs.host).some((label) => {
        const decoded = domainToUnicode(label);
        return /^[\x00-\x7f]*$/.test(decoded) || decoded.startsWith('xn--');
      }),
  },
  {
    kind: 'a path of dot segments only left empty',
    side: 'reference',
    why: '"sc://h/.." and "sc:/.." have the path "/" (".." at the end leaves an empty segment); Node.js 20 '
      + 'leaves no path at all, unlike its reading of "sc://h/a/..", and "sc:" then reads back as another URL',
    matches: (input, ours, theirs) =>
      ours !== null && theirs !== null && ours.path === '/' && theirs.path === '' && alikeBut(ours, theirs, 'path'),
  },
  {
    kind: 'dot segments after a segment such as ".a" left unresolved',
    side: 'reference',
    why: 'every "." and ".." segment of a path is resolved; Node.js 20 stops resolving them after a segment that '
      + 'begins with a dot ("http://h/x/.a/.." stays as it is); its href read again by us gives our reading',
    matches: (input, ours, theirs, oursOnTheirs) =>
      ours !== null && theirs !== null && holdsDotSegment(theirs.path) && oursOnTheirs?.href === ours.href,
  },
  {
    kind: 'a file path\'s first segment that only begins with a drive letter kept from ".."',
    side: 'reference',
    why: 'in a file URL ".." stops only at a first segment that is a drive letter ("C:"), not at one that '
      + 'begins with one ("C:]", "u:@h"); Node.js 20 keeps the longer one too',
    matches: (input, ours, theirs) =>
      ours !== null && theirs !== null && ours.scheme === 'file' && /^\/[a-z][:|][^/]/i.test(theirs.path)
      && !ours.path.startsWith(theirs.path.split('/').slice(0, 2).join('/') + '/') && alikeBut(ours, theirs, 'path'),
  },
];

export const DIFFERENCES = [
  {
    kind: 'non-ASCII host refused (no IDNA here)',
    side: 'ours',
    why: 'a host that is still non-ASCII after percent-decoding is refused: the engine hands over hosts '
      + 'in their ASCII form, and a mapping without the IDNA tables could make two hosts look alike',
    // The reference maps the host to ASCII; its href, already ASCII, reads the same with us.
    matches: (input, ours, theirs, oursOnTheirs) =>
      ours === null && theirs !== null && nonAsciiInHostOf(input) && sameUpToReferenceFaults(oursOnTheirs, theirs),
  },
  {
    kind: 'xn-- label whose decoded text IDNA disallows',
    side: 'ours',
    why: 'an xn-- label is checked to be Punycode that decodes to non-ASCII text; whether each decoded '
      + 'code point is one IDNA allows needs its tables, which this parser does not carry',
    matches: (input, ours, theirs) => ours !== null && theirs === null && punycodeLabels(ours.host).length > 0,
  },
  ...REFERENCE_FAULTS,
];

export function classify(input, ours, theirs, oursOnTheirs) {
  return DIFFERENCES.find((difference) => difference.matches(input, ours, theirs, oursOnTheirs)) ?? null;
}
