// The preview page: the stream in an <img>, the pointer on it as iMouse and the keys typed
// on it as the keyboard channel, a control per input, the program's passes to edit, and the
// state polled, with the frame and node times.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const withToken = (path) => path + '?token=' + encodeURIComponent(token);
const $ = (id) => document.getElementById(id);
// Date-times cross as seconds since 2001-01-01 UTC.
const referenceDate = 978307200;
// What the server takes as a program from the page.
const largestProgram = 1 << 20;

function showProblem(text) {
	$('problem').textContent = text;
	$('problem').hidden = !text;
}

async function post(path, body) {
	const response = await fetch(withToken(path), {
		method: 'POST',
		headers: {'Content-Type': 'application/json'},
		body: JSON.stringify(body || {}),
	});
	if (!response.ok) {
		let message = response.status + ' ' + response.statusText;
		try {
			message = (await response.json()).error || message;
		} catch (ignored) {
		}
		throw new Error(message);
	}
}

async function setValue(name, value) {
	try {
		await post('/set', {name, value});
		showProblem('');
	} catch (error) {
		showProblem(error.message);
	}
}

const pad = (number) => String(number).padStart(2, '0');

// A date-time picker's text (local time) for seconds since 2001, and back; '' is not given.
function dateText(seconds) {
	const date = new Date((seconds + referenceDate) * 1000);
	return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate()) + 'T'
		+ pad(date.getHours()) + ':' + pad(date.getMinutes()) + ':' + pad(date.getSeconds());
}
function dateSeconds(text) {
	const milliseconds = Date.parse(text);
	return text && Number.isFinite(milliseconds) ? milliseconds / 1000 - referenceDate : null;
}

function control(description) {
	const label = document.createElement('label');
	const name = document.createElement('span');
	name.textContent = description.name;
	name.title = description.type;
	label.append(name);
	let input;
	if (description.control === 'slider') {
		input = document.createElement('input');
		input.type = 'range';
		input.min = description.min;
		input.max = description.max;
		input.step = description.step;
		input.value = description.value;
		const shown = document.createElement('output');
		shown.textContent = description.value;
		input.addEventListener('input', () => {
			shown.textContent = input.value;
			setValue(description.name, Number(input.value));
		});
		input.name = description.name;
		label.append(input, shown);
		return label;
	}
	if (description.control === 'menu') {
		input = document.createElement('select');
		for (const item of description.items) {
			const option = document.createElement('option');
			option.value = JSON.stringify(item.value);
			option.textContent = item.name;
			option.selected = JSON.stringify(item.value) === JSON.stringify(description.value);
			input.append(option);
		}
		input.addEventListener('change', () => setValue(description.name, JSON.parse(input.value)));
	} else if (description.control === 'checkbox') {
		input = document.createElement('input');
		input.type = 'checkbox';
		input.checked = description.value === true;
		input.addEventListener('change', () => setValue(description.name, input.checked));
	} else if (description.control === 'datetime') {
		// Empty: not given, which the composition takes as the moment the run started.
		input = document.createElement('input');
		input.type = 'datetime-local';
		input.step = 1;
		input.title = 'Empty: when the run started';
		input.value = typeof description.value === 'number' ? dateText(description.value) : '';
		input.addEventListener('change', () => setValue(description.name, dateSeconds(input.value)));
	} else {
		// A text field holds the value as JSON, so that any type can be typed in.
		input = document.createElement('input');
		input.type = 'text';
		input.value = typeof description.value === 'string' ? description.value : JSON.stringify(description.value);
		input.addEventListener('change', () => {
			let value = input.value;
			if (description.type !== 'ZelText') {
				try {
					value = JSON.parse(input.value);
				} catch (error) {
					showProblem(description.name + ': not a JSON value');
					return;
				}
			}
			setValue(description.name, value);
		});
	}
	input.name = description.name;
	label.append(input);
	return label;
}

async function loadControls() {
	const response = await fetch(withToken('/controls'));
	const form = $('controls');
	for (const description of await response.json())
		form.append(control(description));
	form.addEventListener('submit', (event) => event.preventDefault());
}

let state = {playing: true, fps: 30, width: 0, height: 0, mouse: false};

// The pointer on the image, as the site gives it: pixels from the lower left, sent while
// the button is held. Presses and releases go at once and in order; moves at most once a
// frame, the latest place only.
const mouse = {queue: [], sending: false, lastSent: 0, down: false};

function mouseAt(event) {
	const image = $('image');
	const box = image.getBoundingClientRect();
	// The size of the frame shown, which may be older than the size the state tells.
	const width = image.naturalWidth || state.width, height = image.naturalHeight || state.height;
	if (!box.width || !box.height || !width)
		return null;
	const clamp = (value, high) => Math.min(Math.max(value, 0), high);
	return {
		x: Math.floor(clamp((event.clientX - box.left) / box.width, 1) * width),
		y: Math.floor(clamp((box.bottom - event.clientY) / box.height, 1) * height),
	};
}

function queueMouse(place, down) {
	const move = down === mouse.down;
	mouse.down = down;
	const last = mouse.queue[mouse.queue.length - 1];
	if (move && last && last.move)
		mouse.queue[mouse.queue.length - 1] = {...place, down, move};
	else
		mouse.queue.push({...place, down, move});
	sendMouse();
}

async function sendMouse() {
	if (mouse.sending)
		return;
	mouse.sending = true;
	while (mouse.queue.length) {
		const wait = mouse.lastSent + 1000 / (state.fps || 30) - performance.now();
		if (mouse.queue[0].move && wait > 0)
			await new Promise((resolve) => setTimeout(resolve, wait));
		const {x, y, down} = mouse.queue.shift();
		mouse.lastSent = performance.now();
		try {
			await post('/mouse', {x, y, down});
		} catch (error) {
			showProblem(error.message);
		}
	}
	mouse.sending = false;
}

function watchMouse() {
	const image = $('image');
	image.addEventListener('dragstart', (event) => event.preventDefault());
	image.addEventListener('pointerdown', (event) => {
		if (!state.mouse || event.button !== 0)
			return;
		const place = mouseAt(event);
		if (!place)
			return;
		event.preventDefault();
		queueMouse(place, true);
		// The drag goes on outside the image, until the button is let go.
		try {
			image.setPointerCapture(event.pointerId);
		} catch (ignored) {
		}
	});
	image.addEventListener('pointermove', (event) => {
		const place = mouse.down && mouseAt(event);
		if (place)
			queueMouse(place, true);
	});
	const release = (event) => {
		const place = mouse.down && mouseAt(event);
		if (place)
			queueMouse(place, false);
	};
	image.addEventListener('pointerup', release);
	image.addEventListener('pointercancel', release);
}

// The keys typed while the image has the focus, as the site takes them: by the browser's
// key code (keyCode, as the site numbers the keyboard texture's texels), a key held down
// repeating nothing, all let go when the image loses the focus. Each goes in order.
const keys = {held: new Set(), sending: Promise.resolve()};

function sendKey(code, down) {
	keys.sending = keys.sending.then(() => post('/key', {code, down})).catch((error) => showProblem(error.message));
}

function watchKeys() {
	const image = $('image');
	image.addEventListener('keydown', (event) => {
		if (!state.keyboard || event.ctrlKey || event.metaKey || event.keyCode > 255)
			return;
		event.preventDefault();
		if (event.repeat || keys.held.has(event.keyCode))
			return;
		keys.held.add(event.keyCode);
		sendKey(event.keyCode, true);
	});
	image.addEventListener('keyup', (event) => {
		if (!keys.held.delete(event.keyCode))
			return;
		event.preventDefault();
		sendKey(event.keyCode, false);
	});
	image.addEventListener('blur', () => {
		for (const code of keys.held)
			sendKey(code, false);
		keys.held.clear();
	});
	// A press on the image gives it the focus, so that its keys count.
	image.addEventListener('pointerdown', () => image.focus());
}

// The program, pass by pass: what the composition uses (`base`), and the text each pass's
// tab holds (`drafts`); the text area shows the current pass's.
const editor = {serial: -1, passes: [], pass: 'Image', base: {}, drafts: {}, loading: false};

function note(text) {
	$('editorNote').textContent = text;
}

const passOf = (name) => editor.passes.find((pass) => pass.name === name);

// The tabs, one a pass, marked where the last frame's errors are.
function showPasses() {
	const tabs = $('passes');
	tabs.replaceChildren();
	tabs.hidden = editor.passes.length < 2;
	const failing = new Set((state.errors || []).map((error) => error.pass));
	for (const pass of editor.passes) {
		const tab = document.createElement('button');
		tab.type = 'button';
		tab.role = 'tab';
		tab.textContent = pass.name;
		tab.dataset.pass = pass.name;
		tab.setAttribute('aria-selected', String(pass.name === editor.pass));
		tab.classList.toggle('failing', failing.has(pass.name));
		tab.addEventListener('click', () => choosePass(pass.name));
		tabs.append(tab);
	}
	const pass = passOf(editor.pass);
	$('programFile').textContent = pass ? pass.file : '';
	$('save').disabled = !pass || !pass.file;
	$('save').title = pass && pass.file ? 'Use this text and write it to ' + pass.file + ' (Ctrl+S)'
		: 'This pass has no file of its own to save to: give the program as --shader FILE or --shadertoy FOLDER';
}

function choosePass(name) {
	if (!passOf(name) || name === editor.pass)
		return;
	editor.drafts[editor.pass] = $('program').value;
	editor.pass = name;
	$('program').value = editor.drafts[name] ?? '';
	note('');
	showPasses();
}

async function loadProgram(force) {
	const response = await fetch(withToken('/program'));
	if (!response.ok)
		return;
	const program = await response.json();
	const area = $('program');
	const first = editor.serial < 0;
	if (!first)
		editor.drafts[editor.pass] = area.value;
	editor.serial = program.serial;
	editor.passes = program.passes;
	if (!passOf(editor.pass))
		editor.pass = editor.passes.length ? editor.passes[editor.passes.length - 1].name : 'Image';
	for (const pass of editor.passes) {
		const current = pass.name === editor.pass;
		const draft = editor.drafts[pass.name];
		const edited = draft !== undefined && draft !== editor.base[pass.name];
		if (!edited || (force && current)) {
			// The note of an Apply or a Save stays when what it sent comes back.
			if (current && draft !== pass.text)
				note(force || first ? '' : 'Shows the program now in use');
			else if (current && force)
				note('');
			editor.drafts[pass.name] = pass.text;
		} else if (current && pass.text !== editor.base[pass.name]) {
			note('The program in use changed; Revert shows it, dropping these edits');
		}
		editor.base[pass.name] = pass.text;
	}
	area.value = editor.drafts[editor.pass] ?? '';
	showPasses();
}

async function sendProgram(save) {
	const text = $('program').value;
	const pass = editor.pass;
	if (new TextEncoder().encode(text).length > largestProgram) {
		note('The program is larger than 1 MiB, more than the page may send');
		return;
	}
	note(save ? 'Saving…' : 'Applying…');
	try {
		await post('/program', {text, save, pass});
		editor.base[pass] = text;
		editor.drafts[pass] = text;
		note(save ? 'Saved to ' + passOf(pass).file : 'Applied; the file is unchanged');
	} catch (error) {
		note(error.message);
	}
}

function watchEditor() {
	$('apply').addEventListener('click', () => sendProgram(false));
	$('save').addEventListener('click', () => sendProgram(true));
	$('revert').addEventListener('click', () => loadProgram(true));
	$('program').addEventListener('keydown', (event) => {
		if ((event.ctrlKey || event.metaKey) && (event.key === 's' || event.key === 'Enter')) {
			event.preventDefault();
			sendProgram(event.key === 's');
		} else if (event.key === 'Tab' && !event.shiftKey && !event.ctrlKey && !event.altKey) {
			event.preventDefault();
			document.execCommand('insertText', false, '\t');
		}
	});
}

// Shows pass `pass` and selects its line `line` (from 1).
function showLine(pass, line) {
	choosePass(pass);
	const area = $('program');
	const lines = area.value.split('\n');
	let start = 0;
	for (let i = 0; i < line - 1 && i < lines.length; ++i)
		start += lines[i].length + 1;
	area.focus();
	area.setSelectionRange(start, start + (lines[line - 1] || '').length);
}

function showNodes(nodes) {
	const body = $('nodes').tBodies[0];
	body.replaceChildren();
	for (const node of nodes) {
		const row = body.insertRow();
		row.insertCell().textContent = node.id;
		row.insertCell().textContent = node.lastMilliseconds.toFixed(2);
		row.insertCell().textContent = node.averageMilliseconds.toFixed(2);
	}
}

function showState(next) {
	state = next;
	sound.stateAt = performance.now();
	syncSound();
	$('play').textContent = state.playing ? 'Pause' : 'Play';
	$('time').textContent = state.time.toFixed(2);
	$('frame').textContent = state.frame;
	$('size').textContent = state.width ? state.width + '×' + state.height : '';
	showRecording();
	$('mouseHint').hidden = !state.mouse;
	$('keyHint').hidden = !state.keyboard;
	$('fps').textContent = state.measuredFps.toFixed(1);
	$('frameTime').textContent = state.frameMilliseconds.toFixed(1);
	showNodes(state.nodes);
	const list = $('errorList');
	list.replaceChildren();
	// Each error names its pass's file, or the pass when it has none (or the page's text is
	// in use); an error that names no pass is about the Image pass, or the whole program.
	const passes = state.passes || [];
	for (const error of state.errors) {
		const name = error.pass || (passes.length === 1 ? passes[0].name : '');
		const pass = passes.find((known) => known.name === name);
		const source = state.source === 'page' ? (name ? name + ' (edited text)' : 'edited text')
			: pass && pass.file ? pass.file : name || state.file || 'program';
		const item = document.createElement('li');
		item.textContent = source + (error.line ? ':' + error.line : '') + ': ' + error.message;
		item.dataset.pass = name;
		if (error.line && state.program && pass) {
			item.dataset.line = error.line;
			item.title = 'Show the line in the program';
			item.addEventListener('click', () => showLine(name, error.line));
		}
		list.append(item);
	}
	if (editor.passes.length)
		showPasses();
	$('errors').hidden = state.errors.length === 0;
	$('editor').hidden = !state.program;
	if (state.program && state.programSerial !== editor.serial && !editor.loading) {
		editor.loading = true;
		loadProgram(false).catch(() => {}).finally(() => { editor.loading = false; });
	}
}

// The program's sound (its Sound pass, or the track its Image pass reads) plays with the frames:
// from the frames' time, sought again when it drifts past what the polling can tell, paused with
// them, and silent past its end unless it loops, as on the site. The mute box silences it.
const sound = {loaded: false, stateAt: 0};
function syncSound() {
	const audio = $('sound');
	$('soundControl').hidden = !state.sound;
	if (!state.sound)
		return;
	if (!sound.loaded) {
		audio.src = withToken('/sound.wav');
		audio.loop = !!state.soundLoops;
		sound.loaded = true;
	}
	audio.muted = $('mute').checked;
	let wanted = state.time + (state.playing ? (performance.now() - sound.stateAt) / 1000 : 0);
	if (audio.loop && audio.duration)
		wanted %= audio.duration;
	const past = !audio.loop && audio.duration && wanted >= audio.duration;
	if (!past && Math.abs(audio.currentTime - wanted) > 0.3)
		audio.currentTime = wanted;
	if (!state.playing || past) {
		if (!audio.paused)
			audio.pause();
	} else if (audio.paused) {
		// Until the page has had a click, the browser may refuse to play: the next poll tries again.
		audio.play().catch(() => {});
	}
}
$('mute').addEventListener('change', syncSound);

async function poll() {
	try {
		const response = await fetch(withToken('/state'));
		if (response.ok)
			showState(await response.json());
		else
			showProblem('The preview answered ' + response.status);
	} catch (error) {
		showProblem('The preview is not answering (was zelrun stopped?)');
	}
	setTimeout(poll, 250);
}

$('image').src = withToken('/stream');
$('play').addEventListener('click', async () => {
	try {
		await post(state.playing ? '/pause' : '/play');
	} catch (error) {
		showProblem(error.message);
	}
});
// Record starts the frames again from 0 on a steady clock (frame / fps) and keeps what the
// user does against their numbers; Stop writes the file (--record FILE) and offers it here.
$('record').addEventListener('click', async () => {
	try {
		const recording = !state.recording;
		await post('/record', {recording});
		// Shown at once, so that a second click before the next poll means the other button.
		state.recording = recording;
		showRecording();
	} catch (error) {
		showProblem(error.message);
	}
});
function showRecording() {
	$('record').textContent = state.recording ? 'Stop' : 'Record';
	$('record').classList.toggle('recording', !!state.recording);
	$('download').hidden = state.recording || !state.recordingSerial;
	$('download').href = withToken('/recording') + '&serial=' + state.recordingSerial;
	$('recordNote').textContent = state.recordingProblem || (state.recording ? 'recording'
		: state.recordingSerial && state.recordFile ? 'written to ' + state.recordFile : '');
}
watchMouse();
watchKeys();
watchEditor();
loadControls().catch((error) => showProblem('Cannot load the controls: ' + error.message));
poll();
