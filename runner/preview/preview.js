// The preview page: the stream in an <img>, a control per input, and the state polled.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const withToken = (path) => path + '?token=' + encodeURIComponent(token);
const $ = (id) => document.getElementById(id);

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

let playing = true;

function showState(state) {
	playing = state.playing;
	$('play').textContent = playing ? 'Pause' : 'Play';
	$('time').textContent = state.time.toFixed(2);
	$('frame').textContent = state.frame;
	$('size').textContent = state.width ? state.width + '×' + state.height : '';
	const list = $('errorList');
	list.replaceChildren();
	for (const error of state.errors) {
		const item = document.createElement('li');
		item.textContent = (state.file || 'program') + (error.line ? ':' + error.line : '') + ': ' + error.message;
		list.append(item);
	}
	$('errors').hidden = state.errors.length === 0;
}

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
		await post(playing ? '/pause' : '/play');
	} catch (error) {
		showProblem(error.message);
	}
});
loadControls().catch((error) => showProblem('Cannot load the controls: ' + error.message));
poll();
