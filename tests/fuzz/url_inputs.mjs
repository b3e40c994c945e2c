// URL texts for the comparison with Node.js, made up from the parts where readers part ways:
// schemes of every kind, slashes and backslashes, credentials, hosts in every form the standard
// reads (IPv4 numbers, IPv6 literals, escapes, forbidden code points, Punycode, non-ASCII), ports,
// dot segments, drive letters, characters of each percent-encode set, and controls and spaces
// sprinkled in. The same seed always gives the same texts.

const SCHEMES = ['http', 'HTTP', 'https', 'hTtPs', 'ws', 'wss', 'ftp', 'file', 'FILE', 'foo', 'vantrel-app',
  'vantrel', 'mailto', 'javascript', 'about', 'data', 'web+demo', 'a.b-c', 'blob', 'x', '1x', '', 'ht tp', 'h\ttp'];
const AFTER_SCHEME = [':', '://', '://', '://', ':/', ':\\\\', ':\\/', ':///', ':////', ':/\\', '://\\', ' :', ':\t//',
  ':/.//', '://.'];
const USERINFO = ['', '', '', '', 'user@', 'user:pass@', ':@', 'u:@', ':p@', 'a@b@', 'u%40:p@', 'us er@', '\u00fc@',
  'u:p:q@', '@', '@@', 'u;=[]|@', 'u\\p@'];
const HOSTS = ['example.com', 'EXAMPLE.com', 'Example.COM.', '127.0.0.1', '127.1', '0x7f.1', '0177.0.0.1',
  '2130706433', '4294967295', '4294967296', '0x', '0x.0x.0', '09.1', '1.2.3.4.5', '256.0.0.1', '1.2.3.256',
  '0x100000000', '1.2.3.09', '127.0.0.1.', '1.2.3.4..', 'a.1', 'a.0x1', '1.a', '[::1]', '[::]',
  '[0:0:0:0:0:0:0:1]', '[1:2:3:4:5:6:7:8]', '[1::2::3]', '[::ffff:127.0.0.1]', '[::1.2.3.4]', '[::1.2.3]',
  '[1:0::]', '[0::0:1:0:0]', '[fe80::1%25eth0]', '[::1', '::1]', '[ ::1]', '[::1.2.3.4x]', '%31%32%37.0.0.1',
  'ex%41mple.com', 'exa%2fmple', '%zz', '%', 'localhost', 'LOCALHOST', '%6cocalhost', 'xn--bcher-kva.example',
  'xn--', 'xn--a', 'xn--abc-', 'XN--BCHER-KVA.example', 'xn--nxasmq6b', 'a.xn--zca', 'xn--zca.xn--zca',
  'xn--ls8h', 'xn--a-ecp.ru', 'xn--0', 'xn--99999999', 'b\u00fccher.example', 'b%C3%BCcher', 'ex ample',
  'a<b', 'a^b', 'a|b', 'a;b', 'a..b', '.', '..', '', 'C:', 'c|', 'C|', 'h:', 'a\u00adb', '\uff25\uff38\uff21.com',
  'a%00b', 'a\u0000b', 'a\u007fb', 'a%7fb', 'a`b', 'a{b}', "a'b", 'a"b', 'a!$&()*+,;=b', 'a~b', 'a%2eb',
  '%2e', 'a%25b', 'a\u2028b'];
const PORTS = ['', '', '', ':', ':0', ':80', ':443', ':21', ':4317', ':65535', ':65536', ':0080', ':12a', ':-1',
  ': 1', ':+1', ':99999999999', ':1:2'];
const SEGMENTS = ['', 'a', 'b', 'index.html', '.', '..', '%2e', '%2E%2e', '.%2e', '%2e.', '...', 'a b', 'a^b', '`',
  '{}', '|', 'C:', 'C|', 'c:', 'z|', 'C:x', '\u00fc', '%zz', '%41', 'a\\b', "a'b", '"', '<>', 'x#y', 'x?y',
  '\u00e9', '\u0000', '\u001f', '\u007f', '\t', '\n', '\u{1F600}', '%', '%2f', ';', '@', ':', '[]', '~'];
const QUERIES = ['', '', '', '?', '?a=b', "?a b'c", '?%zz', '?\u00fc', '?a#', '?"<>`{}', '?\u0001', '??', '?a=1&b=2',
  "?'", '?\\'];
const FRAGMENTS = ['', '', '', '#', '#f', '#a b', '#`', '#\u00fc', '#<>"', '#\u0000', '#%zz', '#?#', '#\\', '#{}'];
const NOISE = [' ', '\t', '\n', '\r', '\u0000', '\u0001', '\u001f', '\u007f', '/', '\\', ':', '@', '?', '#', '[', ']',
  '%', '.', '^', '|', '\u00a0', '\u00fc', 'A', '0', '%2e', '%41', '%00', 'xn--'];

// A small generator of pseudo-random numbers (mulberry32): the same seed, the same texts.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function composed(next) {
  const pick = (list) => list[Math.floor(next() * list.length)];
  let path = '';
  const count = Math.floor(next() * 5);
  for (let i = 0; i < count; ++i) path += (next() < 0.85 ? '/' : '\\') + pick(SEGMENTS);
  if (count > 0 && next() < 0.2) path = path.slice(1);  // a path without a leading slash
  return pick(SCHEMES) + pick(AFTER_SCHEME) + pick(USERINFO) + pick(HOSTS) + pick(PORTS) + path + pick(QUERIES)
    + pick(FRAGMENTS);
}

function mutated(text, next) {
  const pick = (list) => list[Math.floor(next() * list.length)];
  let out = text;
  const edits = 1 + Math.floor(next() * 3);
  for (let i = 0; i < edits; ++i) {
    const at = Math.floor(next() * (out.length + 1));
    const choice = next();
    if (choice < 0.5) out = out.slice(0, at) + pick(NOISE) + out.slice(at);
    else if (choice < 0.8) out = out.slice(0, at) + out.slice(at + 1);
    else out = out.slice(0, at) + out.slice(at, at + 1).toUpperCase() + out.slice(at + 1);
  }
  return out;
}

// At least `count` texts not among `known`, half composed from the parts above, half the texts of
// `seeds` or composed ones with a few characters inserted, removed or upper-cased.
export function generateInputs(count, seeds, known, seed = 1) {
  const next = random(seed);
  const made = new Set();
  const bases = seeds.length > 0 ? seeds : ['http://example.com/'];
  while (made.size < count) {
    let text;
    if (next() < 0.5) text = composed(next);
    else text = mutated(next() < 0.5 ? bases[Math.floor(next() * bases.length)] : composed(next), next);
    if (!known.has(text)) made.add(text);
  }
  return [...made];
}
