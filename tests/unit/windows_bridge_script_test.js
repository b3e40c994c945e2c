// The page-command bridge script of the Windows module, run as a document runs it: in a context of
// its own with a stand-in of the engine's window.chrome.webview that records what the page posts
// and delivers what the shell answers, the answers made by the module's own code (the tool).
//   node windows_bridge_script_test.js TOOL
"use strict";
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const vm = require("node:vm");
const { webcrypto } = require("node:crypto");

const tool = process.argv[2];
const script = execFileSync(tool, ["script"], { encoding: "utf8" });
const answerFor = (message, value) =>
  execFileSync(tool, value === undefined ? ["answer", message] : ["answer", message, value], { encoding: "utf8" });

// A document: its window, a top window (itself unless it is a frame) and the engine's object,
// which, like the engine, delivers a JSON answer as the parsed value in event.data.
function documentWithEngine({ frame = false } = {}) {
  const posted = [];
  const listeners = [];
  const webview = {
    postMessage: (message) => posted.push(message),
    addEventListener: (type, listener) => {
      if (type === "message") listeners.push(listener);
    },
  };
  const window = { chrome: { webview }, crypto: webcrypto };
  window.window = window;
  window.top = frame ? {} : window;
  const context = vm.createContext(window);
  vm.runInContext(script, context);
  const deliver = (json) => listeners.forEach((listener) => listener({ data: JSON.parse(json) }));
  return { window, posted, deliver };
}

async function main() {
  // A whole call: the page's call goes out as the module reads calls, the module's answer settles it.
  {
    const page = documentWithEngine();
    const handler = page.window.webkit.messageHandlers.vantrel;
    const call = handler.postMessage("startup_error");
    assert.equal(page.posted.length, 1);
    assert.match(page.posted[0], /^vantrel:[A-Za-z0-9-]+:startup_error$/);
    // An answer for another call (an earlier document's, say) settles nothing.
    page.deliver(answerFor("vantrel:not-this-one:startup_error", "wrong"));
    page.deliver(answerFor(page.posted[0], 'the server "said" no\n'));
    assert.equal(await call, 'the server "said" no\n');
    // A call that fails rejects with the module's message; a second answer to it changes nothing.
    const failing = handler.postMessage("no_such_command");
    const rejected = assert.rejects(failing, { message: "command no_such_command not found" });
    page.deliver(answerFor(page.posted[1]));
    page.deliver(answerFor(page.posted[1], "late"));
    await rejected;
    // Two calls at once: each id its own.
    const [first, second] = [handler.postMessage("a"), handler.postMessage("b")];
    assert.notEqual(page.posted[2].split(":")[1], page.posted[3].split(":")[1]);
    page.deliver(answerFor(page.posted[3], "B"));
    page.deliver(answerFor(page.posted[2], "A"));
    assert.deepEqual(await Promise.all([first, second]), ["A", "B"]);
    // The page cannot replace what it calls.
    assert.throws(() => {
      "use strict";
      page.window.webkit.messageHandlers.vantrel = null;
    }, TypeError);
  }
  // A frame of the document gets no bridge: calls come only from the top document.
  {
    const frame = documentWithEngine({ frame: true });
    assert.equal(frame.window.webkit, undefined);
  }
  console.log("the bridge script answers its calls and nothing else");
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
