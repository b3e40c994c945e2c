'use strict';
// The demo server's start page: it asks the shell for window actions by opening addresses at
// the reserved host, opens a page window of the server, and shows (and reports to the server,
// which records every request) what the shell tells it through its page hooks.

const actionHost = document.querySelector('meta[name="vantrel-window-action-host"]').content;
const shell = window.__VANTREL_SHELL;

function ask(action) {
  window.open('https://' + actionHost + '/' + action, '_blank');
}

// Every hook call is shown and sent to the server, where a test can read it in the record.
function report(hook, values) {
  const log = document.getElementById('hook-log');
  log.querySelector('.empty')?.remove();
  const item = document.createElement('li');
  item.textContent = `${new Date().toLocaleTimeString()}: ${hook}(${values.map((v) => JSON.stringify(v)).join(', ')})`;
  log.prepend(item);
  const query = new URLSearchParams({hook});
  values.forEach((value) => query.append('value', String(value)));
  fetch('/demo/hook?' + query, {cache: 'no-store'}).catch(() => {});
}

window.__vantrelSolid = (percent) => {
  report('__vantrelSolid', [percent]);
  setOpacityControl(Number(percent));
};

window.__vantrelOpenLink = (kind, id) => {
  report('__vantrelOpenLink', [kind, id]);
};

// ---- Title bar -------------------------------------------------------------------------------
const bar = document.getElementById('win-bar');
if (shell === 'windows' || shell === 'macos') {
  bar.classList.add('on', shell);
  if (shell === 'macos') bar.querySelectorAll('.win-btn').forEach((button) => button.remove());
  bar.addEventListener('click', (event) => {
    const target = event.target.closest('[data-win]');
    if (target) ask(target.dataset.win);
  });
  bar.addEventListener('mousedown', (event) => {
    if (event.button === 0 && event.detail === 1 && !event.target.closest('button')) ask('drag');
  });
  bar.addEventListener('dblclick', (event) => {
    if (!event.target.closest('button')) ask('maximize');
  });
}

// ---- Opacity ---------------------------------------------------------------------------------
const opacity = document.getElementById('opacity');
const opacityValue = document.getElementById('opacity-value');

function setOpacityControl(percent) {
  opacity.value = String(percent);
  opacityValue.textContent = `${percent} %`;
}

function setOpacity(percent) {
  setOpacityControl(percent);
  ask('solid?v=' + encodeURIComponent(String(percent)));
}

opacity.addEventListener('input', () => { opacityValue.textContent = `${opacity.value} %`; });
opacity.addEventListener('change', () => setOpacity(Number(opacity.value)));
document.getElementById('opacity-40').addEventListener('click', () => setOpacity(40));
document.getElementById('opacity-100').addEventListener('click', () => setOpacity(100));

// ---- Badge -------------------------------------------------------------------------------------
document.getElementById('badge-set').addEventListener('click', () => {
  ask('badge?n=' + encodeURIComponent(document.getElementById('badge-count').value));
});
document.getElementById('badge-clear').addEventListener('click', () => ask('badge?n=0'));

// ---- Windows and links -------------------------------------------------------------------------
document.getElementById('page-window').addEventListener('click', () => {
  window.open('http://127.0.0.1:4317/page.html', '_blank', 'left=100,top=100,width=400,height=300');
});
document.getElementById('external-link').addEventListener('click', () => {
  window.open('https://example.com/', '_blank');
});
document.getElementById('mail-link').addEventListener('click', () => {
  window.open('mailto:someone@example.com?subject=Hello%20from%20Vantrel', '_blank');
});

// ---- Microphone ----------------------------------------------------------------------------------
const microphoneResult = document.getElementById('microphone-result');
document.getElementById('microphone').addEventListener('click', async () => {
  microphoneResult.textContent = 'Asking…';
  try {
    const stream = await navigator.mediaDevices.getUserMedia({audio: true});
    const tracks = stream.getAudioTracks();
    microphoneResult.textContent = `Allowed: ${tracks.map((track) => track.label || 'a microphone').join(', ')}`;
    tracks.forEach((track) => track.stop());
    report('microphone', ['allowed']);
  } catch (error) {
    microphoneResult.textContent = `Refused: ${error.name}`;
    report('microphone', ['refused', error.name]);
  }
});
