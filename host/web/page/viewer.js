// SPDX-License-Identifier: GPL-3.0-or-later
// The browser viewer of Skervalin Host: pairs with the host by the token in
// the URL's fragment, decodes the host's H.264 pictures with WebCodecs onto
// one canvas and sends touches, clicks and keys back as the native viewers'
// input messages.
'use strict';

(() => {
  const KEY_STORE = 'skervalin-viewer-key';
  const OVERLAY_STORE = 'skervalin-viewer-overlay';
  const RECONNECT_MS = 2000;
  const LONG_PRESS_MS = 600;
  const TAP_SLOP_PX = 10;  // CSS pixels a finger may wander and still tap
  const LINE_PX = 16;      // one line of a wheel that counts in lines
  const Tag = { move: 2, leftDown: 4, leftUp: 5, rightDown: 6, rightUp: 7, scroll: 10, keyString: 11, keyDown: 12, keyUp: 13 };
  // The key codes of the modifier keys, as the native viewers send raw keys.
  const MODIFIER_CODES = { control: 59, alt: 58, meta: 55 };
  const NAMED_KEYS = {
    Enter: 'RETURN', Backspace: 'DELETE', Tab: 'TAB', Escape: 'ESCAPE',
    ArrowLeft: 'LEFT', ArrowRight: 'RIGHT', ArrowUp: 'UP', ArrowDown: 'DOWN',
    Home: 'HOME', End: 'END', PageUp: 'PGUP', PageDown: 'PGDN', Help: 'HELP', Clear: 'CLEAR',
  };
  for (let n = 1; n <= 15; ++n) NAMED_KEYS['F' + n] = 'F' + n;

  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const status = document.getElementById('status');
  const overlay = document.getElementById('overlay');
  const typing = document.getElementById('typing');

  // What the page does, for the overlay and for whoever drives the page.
  const viewer = {
    phase: 'connecting', reason: '', painted: 0, width: 0, height: 0, lastSequence: -1,
    latencyMs: null, decodeErrors: 0, decodeMs: 0,
  };
  window.skervalinViewer = viewer;

  let socket = null;
  let refused = false;
  let decoder = null;
  let codec = '';
  let needKeyFrame = true;
  let wakeLock = null;
  let paintTimes = [];
  const arrivals = new Map();  // sequence -> when its message came

  function show(phase, text) {
    viewer.phase = phase;
    status.textContent = text;
    status.hidden = !text;
  }

  // ---- the connection ----

  function connect() {
    let token = '';
    try {
      token = location.hash.length > 1 ? decodeURIComponent(location.hash.slice(1)) : '';
    } catch (e) {
      token = '';  // a mangled address: the host will say it is not paired
    }
    const key = localStorage.getItem(KEY_STORE) || '';
    show('connecting', 'Connecting to Skervalin Host…');
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    socket = new WebSocket(`${scheme}//${location.host}/ws`);
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => {
      show('approval', 'Waiting for Skervalin Host to accept this browser…');
      socket.send(JSON.stringify(token ? { type: 'hello', token } : { type: 'hello', key }));
    };
    socket.onmessage = (event) => (typeof event.data === 'string' ? onText(event.data) : onFrame(event.data));
    socket.onclose = () => {
      socket = null;
      closeDecoder();
      if (refused) return;
      show('gone', 'Skervalin Host is gone. Reconnecting…');
      setTimeout(connect, RECONNECT_MS);
    };
  }

  function forgetToken() {
    if (location.hash) history.replaceState(null, '', location.pathname + location.search);
  }

  const REFUSALS = {
    token: 'This pairing code was used already or has expired. Scan the QR code in Skervalin Host again.',
    key: 'This browser is no longer paired with Skervalin Host. Scan the QR code in Skervalin Host again.',
    unpaired: 'This browser is not paired. Scan the QR code that Skervalin Host shows.',
    throttled: 'Too many failed pairings from this address. Wait a minute, then scan the QR code in Skervalin Host again.',
  };

  function onText(text) {
    let message;
    try { message = JSON.parse(text); } catch (e) { return; }
    switch (message.type) {
      case 'paired':
        localStorage.setItem(KEY_STORE, message.key);
        forgetToken();
        break;
      case 'welcome':
        forgetToken();
        show('streaming', 'Waiting for the picture…');
        keepAwake();
        break;
      case 'refused':
        refused = true;
        viewer.reason = message.reason;
        if (message.reason === 'key') localStorage.removeItem(KEY_STORE);
        forgetToken();
        show('refused', REFUSALS[message.reason] || 'Skervalin Host refused this browser.');
        break;
      case 'latency':
        viewer.latencyMs = message.ms;
        break;
    }
  }

  function sendMessage(message) {
    if (socket && socket.readyState === WebSocket.OPEN && viewer.phase === 'streaming') socket.send(JSON.stringify(message));
  }

  // ---- the picture ----

  // "avc1.PPCCLL" from the stream's own sequence parameter set.
  function codecOf(unit) {
    for (let i = 0; i + 4 < unit.length; ++i) {
      if (unit[i] === 0 && unit[i + 1] === 0 && unit[i + 2] === 1 && (unit[i + 3] & 0x1f) === 7) {
        const hex = (byte) => byte.toString(16).padStart(2, '0');
        return 'avc1.' + hex(unit[i + 4]) + hex(unit[i + 5]) + hex(unit[i + 6]);
      }
    }
    return '';
  }

  function closeDecoder() {
    if (decoder && decoder.state !== 'closed') decoder.close();
    decoder = null;
    needKeyFrame = true;
  }

  function openDecoder(codecString) {
    closeDecoder();
    codec = codecString;
    decoder = new VideoDecoder({
      output: paint,
      error: () => {
        viewer.decodeErrors++;
        closeDecoder();
        sendMessage({ type: 'keyframe' });
      },
    });
    decoder.configure({ codec, optimizeForLatency: true });
  }

  function onFrame(buffer) {
    if (buffer.byteLength < 16) return;
    const header = new DataView(buffer, 0, 16);
    if (header.getUint8(0) !== 1) return;
    const key = (header.getUint8(1) & 1) !== 0;
    const sequence = header.getUint32(4, true);
    const unit = new Uint8Array(buffer, 16);
    if (key) {
      const codecString = codecOf(unit);
      if (codecString && (!decoder || codecString !== codec)) openDecoder(codecString);
      needKeyFrame = false;
    }
    if (!decoder || needKeyFrame) return;
    arrivals.set(sequence, performance.now());
    if (arrivals.size > 120) arrivals.delete(arrivals.keys().next().value);
    try {
      decoder.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp: sequence, data: unit }));
    } catch (e) {
      viewer.decodeErrors++;
      closeDecoder();
      sendMessage({ type: 'keyframe' });
    }
  }

  // The canvas holds the picture at its own size; CSS scales it to the
  // window keeping the aspect ratio.
  function layout() {
    if (!viewer.width) return;
    const scale = Math.min(innerWidth / viewer.width, innerHeight / viewer.height);
    const width = viewer.width * scale;
    const height = viewer.height * scale;
    canvas.style.width = width + 'px';
    canvas.style.height = height + 'px';
    canvas.style.left = (innerWidth - width) / 2 + 'px';
    canvas.style.top = (innerHeight - height) / 2 + 'px';
  }

  function paint(frame) {
    // The coded size may be larger than the picture.
    const width = frame.displayWidth;
    const height = frame.displayHeight;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      viewer.width = width;
      viewer.height = height;
      layout();
    }
    context.drawImage(frame, 0, 0, width, height);
    const sequence = frame.timestamp;
    frame.close();
    const arrived = arrivals.get(sequence);
    arrivals.delete(sequence);
    // From the message's arrival to the picture on the canvas, smoothed.
    if (arrived !== undefined) viewer.decodeMs = 0.9 * viewer.decodeMs + 0.1 * (performance.now() - arrived);
    viewer.painted++;
    viewer.lastSequence = sequence;
    paintTimes.push(performance.now());
    if (viewer.phase === 'streaming' && status.hidden === false) show('streaming', '');
    // When, on the wall clock the host shares: the host measures glass to glass with it.
    sendMessage({ type: 'painted', seq: sequence, at: performance.timeOrigin + performance.now() });
  }

  // ---- input ----

  // A point of the canvas in the virtual display's pixels.
  function displayPoint(clientX, clientY) {
    const box = canvas.getBoundingClientRect();
    const clamp = (value, size) => Math.min(Math.max(value, 0), size - 1);
    return {
      x: clamp(((clientX - box.left) * canvas.width) / box.width, canvas.width),
      y: clamp(((clientY - box.top) * canvas.height) / box.height, canvas.height),
    };
  }

  function send(tag, data = '') {
    sendMessage({ type: 'input', tag, data });
  }

  function moveTo(point, drag) {
    send(Tag.move, `${point.x.toFixed(1)},${point.y.toFixed(1)},${drag ? 1 : 0},1`);
  }

  function scrollBy(horizontal, vertical) {
    if (horizontal || vertical) send(Tag.scroll, `${horizontal.toFixed(1)},${vertical.toFixed(1)},0`);
  }

  // Mouse and pen (pressure is not used yet).
  canvas.addEventListener('pointerdown', (event) => {
    if (event.pointerType === 'touch') return;
    event.preventDefault();
    canvas.setPointerCapture(event.pointerId);
    moveTo(displayPoint(event.clientX, event.clientY), false);
    if (event.button === 0) send(Tag.leftDown);
    else if (event.button === 2) send(Tag.rightDown);
  });
  canvas.addEventListener('pointermove', (event) => {
    if (event.pointerType === 'touch') return;
    moveTo(displayPoint(event.clientX, event.clientY), (event.buttons & 1) !== 0);
  });
  canvas.addEventListener('pointerup', (event) => {
    if (event.pointerType === 'touch') return;
    moveTo(displayPoint(event.clientX, event.clientY), false);
    if (event.button === 0) send(Tag.leftUp);
    else if (event.button === 2) send(Tag.rightUp);
  });
  canvas.addEventListener('contextmenu', (event) => event.preventDefault());
  canvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    const unit = event.deltaMode === 1 ? LINE_PX : event.deltaMode === 2 ? innerHeight : 1;
    scrollBy(event.deltaX * unit, event.deltaY * unit);
  }, { passive: false });

  // Touch: one finger taps, drags and long-presses; two fingers scroll.
  let finger = null;
  let scroll = null;

  function centroid(touches) {
    let x = 0;
    let y = 0;
    for (const touch of touches) {
      x += touch.clientX;
      y += touch.clientY;
    }
    return displayPoint(x / touches.length, y / touches.length);
  }

  function endFinger() {
    if (!finger) return;
    clearTimeout(finger.longPress);
    if (finger.dragging) send(Tag.leftUp);
    finger = null;
  }

  canvas.addEventListener('touchstart', (event) => {
    event.preventDefault();
    const touches = event.touches;
    if (touches.length === 1) {
      const touch = touches[0];
      finger = {
        start: displayPoint(touch.clientX, touch.clientY),
        clientX: touch.clientX, clientY: touch.clientY,
        last: null, dragging: false, pressedLong: false,
      };
      finger.longPress = setTimeout(() => {
        if (!finger || finger.dragging) return;
        finger.pressedLong = true;
        moveTo(finger.start, false);
        send(Tag.rightDown);
        send(Tag.rightUp);
      }, LONG_PRESS_MS);
    } else if (touches.length === 2) {
      endFinger();
      scroll = centroid(touches);
    }
  }, { passive: false });

  canvas.addEventListener('touchmove', (event) => {
    event.preventDefault();
    const touches = event.touches;
    if (scroll && touches.length >= 2) {
      const now = centroid(touches);
      // The content follows the fingers, as on the tablet itself.
      scrollBy(scroll.x - now.x, scroll.y - now.y);
      scroll = now;
      return;
    }
    if (!finger || touches.length !== 1 || finger.pressedLong) return;
    const touch = touches[0];
    const point = displayPoint(touch.clientX, touch.clientY);
    if (!finger.dragging && Math.hypot(touch.clientX - finger.clientX, touch.clientY - finger.clientY) > TAP_SLOP_PX) {
      finger.dragging = true;
      clearTimeout(finger.longPress);
      moveTo(finger.start, false);
      send(Tag.leftDown);
    }
    if (finger.dragging) moveTo(point, true);
    finger.last = point;
  }, { passive: false });

  function touchEnded(event) {
    event.preventDefault();
    if (event.touches.length > 0) return;
    scroll = null;
    if (!finger) return;
    clearTimeout(finger.longPress);
    if (!finger.dragging && !finger.pressedLong) {
      moveTo(finger.start, false);
      send(Tag.leftDown);
      send(Tag.leftUp);
    }
    endFinger();
  }
  canvas.addEventListener('touchend', touchEnded, { passive: false });
  canvas.addEventListener('touchcancel', touchEnded, { passive: false });

  // Keys: named keys by their key names, characters as themselves. Held
  // modifiers go down as keys of their own around the key and up after it.
  const modifierButtons = [...document.querySelectorAll('#modifiers button')];

  function armedModifiers() {
    const codes = modifierButtons.filter((button) => button.getAttribute('aria-pressed') === 'true')
      .map((button) => Number(button.dataset.keyCode));
    for (const button of modifierButtons) button.setAttribute('aria-pressed', 'false');
    return codes;
  }

  function typeName(name, held = []) {
    const codes = [...new Set([...held, ...armedModifiers()])];
    for (const code of codes) send(Tag.keyDown, String(code));
    send(Tag.keyString, name);
    for (const code of codes.reverse()) send(Tag.keyUp, String(code));
  }

  // A tap arms a modifier for the next key; the keyboard keeps its focus.
  for (const button of modifierButtons) {
    button.addEventListener('pointerdown', (event) => event.preventDefault());
    button.addEventListener('mousedown', (event) => event.preventDefault());
    button.addEventListener('click', () => {
      button.setAttribute('aria-pressed', button.getAttribute('aria-pressed') === 'true' ? 'false' : 'true');
    });
  }

  document.addEventListener('keydown', (event) => {
    // AltGr is Control and Alt to some browsers: what it makes is a character.
    const altGraph = event.getModifierState && event.getModifierState('AltGraph');
    const held = altGraph ? [] : [
      ...(event.ctrlKey ? [MODIFIER_CODES.control] : []),
      ...(event.altKey ? [MODIFIER_CODES.alt] : []),
      ...(event.metaKey ? [MODIFIER_CODES.meta] : []),
    ];
    const named = NAMED_KEYS[event.key];
    if (named) {
      event.preventDefault();
      typeName(named, held);
    } else if (event.key.length === 1 && (event.target !== typing || held.length)) {
      // With a modifier held the field inserts nothing: the key goes from here.
      event.preventDefault();
      typeName(event.key, held);
    }
  });

  // The on-screen keyboard types into a hidden field; what it inserts is sent.
  typing.addEventListener('input', (event) => {
    if (event.inputType === 'insertLineBreak') typeName('RETURN');
    else if (event.inputType === 'deleteContentBackward') typeName('DELETE');
    else if (event.data) for (const character of event.data) typeName(character === '\n' ? 'RETURN' : character);
    typing.value = '';
  });

  document.getElementById('keyboard').addEventListener('click', () => typing.focus());

  // ---- the rest of the page ----

  document.getElementById('fullscreen').addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else document.documentElement.requestFullscreen({ navigationUI: 'hide' }).catch(() => {});
  });

  async function keepAwake() {
    if (!('wakeLock' in navigator) || wakeLock || document.visibilityState !== 'visible') return;
    try {
      wakeLock = await navigator.wakeLock.request('screen');
      wakeLock.addEventListener('release', () => { wakeLock = null; });
    } catch (e) {
      wakeLock = null;
    }
  }
  document.addEventListener('visibilitychange', () => {
    if (viewer.phase === 'streaming') keepAwake();
  });

  function setOverlay(on) {
    overlay.hidden = !on;
    localStorage.setItem(OVERLAY_STORE, on ? '1' : '0');
  }
  document.getElementById('stats').addEventListener('click', () => setOverlay(overlay.hidden));
  setOverlay(localStorage.getItem(OVERLAY_STORE) !== '0');
  setInterval(() => {
    const now = performance.now();
    paintTimes = paintTimes.filter((time) => now - time < 1000);
    const latency = viewer.latencyMs === null ? '–' : viewer.latencyMs.toFixed(0);
    overlay.textContent = `${paintTimes.length} fps · ${latency} ms · decode ${viewer.decodeMs.toFixed(0)} ms`;
  }, 500);

  addEventListener('resize', layout);

  if (!('VideoDecoder' in window)) {
    show('unsupported', 'This browser cannot decode video here (WebCodecs needs a current browser and HTTPS).');
    return;
  }
  connect();
})();
