// tests/shadertoy/oracle.test.js: programs as the site runs them, against zelrun. Each program
// is drawn by a WebGL2 page in headless Chromium (ANGLE over Mesa's llvmpipe, the renderer
// zelrun's composition uses too), with the uniforms declared and set as the site sets them for
// the same frame, and rendered by `zelrun render --shader` for that frame; the pixels must
// agree. What this catches is any difference of meaning between the two: a uniform's value,
// the precision arithmetic runs at, which way up the image is, how alpha is shown.
//
// Run by CTest with ZELRUN (the zelrun to start) and NODE_PATH (where scripts/setup.sh put
// puppeteer-core).
'use strict';

const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {after, before, test} = require('node:test');

const {puppeteer, chromium} = require('../browser/chromium.js');

const width = 96, height = 64;
const fps = 30, frame = 37;
// 2026-03-15 10:20:30 in the zone the test runs in; the site's iDate counts months from 0.
const date = '2026-03-15T10:20:30';
const time = frame / fps;
const dateUniform = [2026, 2, 15, 10 * 3600 + 20 * 60 + 30 + time];

// The site's text for an Image pass, line for line as the composition's front end counts it
// (so that __LINE__ agrees): its prefix, its uniforms, the mainImage it calls and a main that
// shows the image opaque.
const siteHeader = `#version 300 es
#ifdef GL_ES
precision highp float;
precision highp int;
precision mediump sampler3D;
#endif
#define HW_PERFORMANCE 1
uniform vec3 iResolution;
uniform float iTime;
uniform float iChannelTime[4];
uniform vec4 iMouse;
uniform vec4 iDate;
uniform float iSampleRate;
uniform vec3 iChannelResolution[4];
uniform int iFrame;
uniform float iTimeDelta;
uniform float iFrameRate;
uniform sampler2D iChannel0;
uniform sampler2D iChannel1;
uniform sampler2D iChannel2;
uniform sampler2D iChannel3;
void mainImage(out vec4 c, in vec2 f);
out vec4 shadertoy_out_color;
void main() { vec4 color = vec4(0.0, 0.0, 0.0, 1.0); mainImage(color, gl_FragCoord.xy); shadertoy_out_color = vec4(color.rgb, 1.0); }
`;
const siteFooter = '';

// The programs, one file each in oracle/, written for these tests: each holds one rule of the
// site's (unset variables are zero, dynamic indices are clamped, the site's language and
// preprocessor, the opaque canvas) or plain arithmetic the two must agree on.
const corpus = path.join(__dirname, 'oracle');
const programs = Object.fromEntries(fs.readdirSync(corpus).filter((file) => file.endsWith('.glsl')).sort()
	.map((file) => [file.slice(0, -5), fs.readFileSync(path.join(corpus, file), 'utf8')]));

let browser, page, folder;
const agreed = new Map();

before(async () => {
	folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zel-oracle-'));
	browser = await puppeteer.launch({
		executablePath: chromium,
		headless: true,
		userDataDir: path.join(folder, 'profile'),
		// WebGL through ANGLE over the system's EGL, which is Mesa's llvmpipe here.
		args: ['--headless', '--no-sandbox', '--use-gl=angle', '--use-angle=gl-egl', '--ignore-gpu-blocklist',
			'--disable-dev-shm-usage', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
	});
	page = await browser.newPage();
});

after(async () => {
	if (browser)
		await browser.close();
	fs.rmSync(folder, {recursive: true, force: true});
});

// The program drawn by the page: RGBA bytes, top row first, or the compiler's log. With
// `picture` (a data: URL), channel 0 holds it as the site uploads a texture: flipped (the
// sampler's vflip "true"), not premultiplied, without colour-space conversion, RGBA8.
async function drawOnThePage(source, size = {width, height}, picture = null) {
	return page.evaluate(async (source, width, height, uniforms, picture) => {
		const canvas = document.createElement('canvas');
		canvas.width = width;
		canvas.height = height;
		const gl = canvas.getContext('webgl2', {alpha: false, preserveDrawingBuffer: true, antialias: false});
		if (!gl)
			return {error: 'no WebGL2 here'};
		const stage = (type, text) => {
			const shader = gl.createShader(type);
			gl.shaderSource(shader, text);
			gl.compileShader(shader);
			if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS))
				throw new Error(gl.getShaderInfoLog(shader));
			return shader;
		};
		try {
			const program = gl.createProgram();
			gl.attachShader(program, stage(gl.VERTEX_SHADER,
				'#version 300 es\nin vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n'));
			gl.attachShader(program, stage(gl.FRAGMENT_SHADER, source));
			gl.linkProgram(program);
			if (!gl.getProgramParameter(program, gl.LINK_STATUS))
				return {error: gl.getProgramInfoLog(program)};
			gl.useProgram(program);
			const at = (name) => gl.getUniformLocation(program, name);
			gl.uniform3f(at('iResolution'), width, height, 1);
			gl.uniform1f(at('iTime'), uniforms.time);
			gl.uniform1f(at('iTimeDelta'), 1 / uniforms.fps);
			gl.uniform1i(at('iFrame'), uniforms.frame);
			gl.uniform1f(at('iFrameRate'), uniforms.fps);
			gl.uniform4f(at('iMouse'), 0, 0, 0, 0);
			gl.uniform4fv(at('iDate'), uniforms.date);
			gl.uniform1f(at('iSampleRate'), 44100);
			if (picture) {
				const image = new Image();
				image.src = picture;
				await image.decode();
				gl.activeTexture(gl.TEXTURE0);
				gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
				gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
				gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
				gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
				gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, image);
				for (const [name, value] of [[gl.TEXTURE_MIN_FILTER, gl.NEAREST], [gl.TEXTURE_MAG_FILTER, gl.NEAREST],
					[gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]])
					gl.texParameteri(gl.TEXTURE_2D, name, value);
				gl.uniform1i(at('iChannel0'), 0);
				gl.uniform3fv(at('iChannelResolution'), [image.width, image.height, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
			}
			const buffer = gl.createBuffer();
			gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
			gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
			const p = gl.getAttribLocation(program, 'p');
			gl.enableVertexAttribArray(p);
			gl.vertexAttribPointer(p, 2, gl.FLOAT, false, 0, 0);
			gl.viewport(0, 0, width, height);
			gl.drawArrays(gl.TRIANGLES, 0, 3);
			const pixels = new Uint8Array(width * height * 4);
			gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
			// GL's rows start at the bottom.
			const rows = [];
			for (let y = height - 1; y >= 0; y--)
				rows.push(...pixels.subarray(y * width * 4, (y + 1) * width * 4));
			return {pixels: rows};
		} catch (error) {
			return {error: error.message};
		}
	}, source, size.width, size.height, {time, fps, frame, date: dateUniform}, picture);
}

function renderWithZelrun(name, program, size = {width, height}, options = []) {
	const file = path.join(folder, name.replace(/[^a-z0-9]+/g, '-') + '.glsl');
	fs.writeFileSync(file, program);
	return execFileSync(process.env.ZELRUN, ['render', '--shader', file, '--width', String(size.width), '--height',
		String(size.height), '--fps', String(fps), '--frame', String(frame), '--date', date, '--pixel-format', 'rgba',
		...options, '-o', '-'], {maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'pipe']});
}

// Fails unless the two images agree to within a step of 8 bits.
function assertSame(ours, site, size) {
	assert.equal(ours.length, size.width * size.height * 4);
	let worst = 0, worstAt = -1, differing = 0;
	for (let i = 0; i < ours.length; i++) {
		const difference = Math.abs(ours[i] - site.pixels[i]);
		if (difference > 1)
			differing++;
		if (difference > worst) {
			worst = difference;
			worstAt = i;
		}
	}
	const where = worstAt < 0 ? '' : ' (worst at x ' + ((worstAt >> 2) % size.width) + ', y '
		+ Math.floor((worstAt >> 2) / size.width) + ', channel ' + (worstAt & 3) + ': ours ' + ours[worstAt]
		+ ', the site ' + site.pixels[worstAt] + ')';
	// The same arithmetic on the same renderer, translated by two compilers: a step of 8 bits
	// either way is rounding, and nothing more may differ.
	assert.ok(worst <= 1 && differing === 0, differing + ' bytes differ by more than 1, by up to ' + worst + where);
}

for (const [name, program] of Object.entries(programs)) {
	test(name + ': zelrun renders what the site shows', async () => {
		agreed.set(name, false);
		const site = await drawOnThePage(siteHeader + program + siteFooter);
		assert.equal(site.error, undefined, 'the page did not draw it: ' + site.error);
		assertSame(renderWithZelrun(name, program), site, {width, height});
		agreed.set(name, true);
	});
}

// Channel pictures as the site samples them: each texel's colour, then its alpha as grey.
const showChannel = `void mainImage(out vec4 c, in vec2 f)
{
	vec2 size = iChannelResolution[0].xy;
	vec4 t = texelFetch(iChannel0, ivec2(mod(f.x, size.x), f.y), 0);
	c = f.x < size.x ? vec4(t.rgb, 1.0) : vec4(t.aaa, 1.0);
}
`;
const pictures = {
	// Straight alpha, with colours where alpha is 0.
	'straight-alpha.png': {width: 4, height: 2},
	// 16 bits a value and no colour chunks.
	'deep-16bit.png': {width: 2, height: 1},
	// A gamma chunk, which an upload without colour-space conversion ignores.
	'gamma-1.0.png': {width: 2, height: 1},
	// CMYK, with Adobe's marker and without.
	'cmyk-adobe.jpg': {width: 16, height: 8},
	'cmyk-plain.jpg': {width: 16, height: 8},
};
for (const [file, picture] of Object.entries(pictures)) {
	test(file + ': a channel picture is sampled as the site samples it', async () => {
		const bytes = fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'pictures', file));
		const url = 'data:image/' + (file.endsWith('.png') ? 'png' : 'jpeg') + ';base64,' + bytes.toString('base64');
		const size = {width: 2 * picture.width, height: picture.height};
		const site = await drawOnThePage(siteHeader + showChannel + siteFooter, size, url);
		assert.equal(site.error, undefined, 'the page did not draw it: ' + site.error);
		const ours = renderWithZelrun(file, showChannel, size, ['--channel0', path.join(__dirname, '..', 'fixtures',
			'pictures', file), '--channel0-filter', 'nearest', '--channel0-wrap', 'clamp']);
		assertSame(ours, site, size);
	});
}

// Cube maps, volumes and the Cube A pass, as the site makes and samples them. The faces and the
// volume are made here, written as files for zelrun, and uploaded by the page as the site
// uploads them; each program samples a sweep of directions (every face, their edges) or of
// points, and the two must agree within 8 levels, as filtering on two paths may round apart.
const faceSize = 8;
// Face i's texel (x, y), its top row first as a picture file holds it: a ramp across, a ramp
// down and the face's own blue, so that every face and its orientation tell apart.
function faceTexels(face) {
	const bytes = new Uint8Array(faceSize * faceSize * 4);
	for (let y = 0; y < faceSize; y++)
		for (let x = 0; x < faceSize; x++)
			bytes.set([x * 32, y * 32, 40 * face + 20, 255], (y * faceSize + x) * 4);
	return bytes;
}

// A PNG file of 8-bit RGBA rows, top row first.
function pngFile(width, height, rgba) {
	const zlib = require('node:zlib');
	const chunk = (type, data) => {
		const head = Buffer.alloc(8);
		head.writeUInt32BE(data.length, 0);
		head.write(type, 4, 'latin1');
		const crc = Buffer.alloc(4);
		crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
		return Buffer.concat([head, data, crc]);
	};
	const header = Buffer.alloc(13);
	header.writeUInt32BE(width, 0);
	header.writeUInt32BE(height, 4);
	header.set([8, 6, 0, 0, 0], 8);
	const raw = Buffer.alloc(height * (width * 4 + 1));
	for (let y = 0; y < height; y++)
		Buffer.from(rgba.buffer, rgba.byteOffset + y * width * 4, width * 4).copy(raw, y * (width * 4 + 1) + 1);
	return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
		chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// The site's ray for face f at s, t in −1 … 1, before it is normalised (the site's corners are
// these at s, t = ±1, blended across the face).
function faceRay(f, s, t) {
	return [[1, -t, -s], [-1, -t, s], [s, 1, t], [s, -1, -t], [s, -t, 1], [-s, -t, -1]][f];
}

// Draws `image` (an Image pass's text with the site's header) on the page with channel 0 bound
// as `channel` says: {cube: [six files' bytes], vflip, filter} a cube-map picture, {volume:
// {x, y, z, bytes}, filter, wrap} a volume, or {cubeA: text of a Cube A pass, size} the pass
// drawn first into a 16-bit float cube map as the site draws it.
async function drawWithChannel(image, size, channel) {
	return page.evaluate(async (image, width, height, uniforms, channel, rays) => {
		const canvas = document.createElement('canvas');
		canvas.width = width;
		canvas.height = height;
		const gl = canvas.getContext('webgl2', {alpha: false, preserveDrawingBuffer: true, antialias: false});
		if (!gl)
			return {error: 'no WebGL2 here'};
		const build = (vertex, fragment) => {
			const program = gl.createProgram();
			for (const [type, text] of [[gl.VERTEX_SHADER, vertex], [gl.FRAGMENT_SHADER, fragment]]) {
				const shader = gl.createShader(type);
				gl.shaderSource(shader, text);
				gl.compileShader(shader);
				if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS))
					throw new Error(gl.getShaderInfoLog(shader));
				gl.attachShader(program, shader);
			}
			gl.linkProgram(program);
			if (!gl.getProgramParameter(program, gl.LINK_STATUS))
				throw new Error(gl.getProgramInfoLog(program));
			return program;
		};
		const setUniforms = (program, w, h) => {
			gl.useProgram(program);
			const at = (name) => gl.getUniformLocation(program, name);
			gl.uniform3f(at('iResolution'), w, h, 1);
			gl.uniform1f(at('iTime'), uniforms.time);
			gl.uniform1f(at('iTimeDelta'), 1 / uniforms.fps);
			gl.uniform1i(at('iFrame'), uniforms.frame);
			gl.uniform1f(at('iFrameRate'), uniforms.fps);
			gl.uniform4fv(at('iDate'), uniforms.date);
			gl.uniform1f(at('iSampleRate'), 44100);
			gl.uniform1i(at('iChannel0'), 0);
			return at;
		};
		const filters = {nearest: [gl.NEAREST, gl.NEAREST], linear: [gl.LINEAR, gl.LINEAR],
			mipmap: [gl.LINEAR_MIPMAP_LINEAR, gl.LINEAR]};
		try {
			let resolution = [0, 0, 0];
			gl.activeTexture(gl.TEXTURE0);
			if (channel.cube) {
				// Flipped: each face bottom row first, and files 2 and 3 change places.
				gl.bindTexture(gl.TEXTURE_CUBE_MAP, gl.createTexture());
				const n = channel.size;
				for (let face = 0; face < 6; face++) {
					const file = channel.vflip && face === 2 ? 3 : channel.vflip && face === 3 ? 2 : face;
					const bytes = new Uint8Array(channel.cube[file]);
					const rows = new Uint8Array(bytes.length);
					for (let y = 0; y < n; y++)
						rows.set(bytes.subarray((channel.vflip ? n - 1 - y : y) * n * 4, (channel.vflip ? n - y : y + 1) * n * 4), y * n * 4);
					gl.texImage2D(gl.TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, gl.RGBA8, n, n, 0, gl.RGBA, gl.UNSIGNED_BYTE, rows);
				}
				gl.texParameteri(gl.TEXTURE_CUBE_MAP, gl.TEXTURE_MIN_FILTER, filters[channel.filter][0]);
				gl.texParameteri(gl.TEXTURE_CUBE_MAP, gl.TEXTURE_MAG_FILTER, filters[channel.filter][1]);
				if (channel.filter === 'mipmap')
					gl.generateMipmap(gl.TEXTURE_CUBE_MAP);
			} else if (channel.volume) {
				// As deep as it is high, its mipmaps stopping at log2 of its width.
				const v = channel.volume;
				gl.bindTexture(gl.TEXTURE_3D, gl.createTexture());
				gl.texImage3D(gl.TEXTURE_3D, 0, gl.RGBA8, v.x, v.y, v.y, 0, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(v.bytes));
				gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MAX_LEVEL, Math.log2(v.x));
				gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MIN_FILTER, filters[channel.filter][0]);
				gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MAG_FILTER, filters[channel.filter][1]);
				const wrap = channel.wrap === 'clamp' ? gl.CLAMP_TO_EDGE : gl.REPEAT;
				for (const axis of [gl.TEXTURE_WRAP_S, gl.TEXTURE_WRAP_T, gl.TEXTURE_WRAP_R])
					gl.texParameteri(gl.TEXTURE_3D, axis, wrap);
				resolution = [v.x, v.y, v.z];
			} else if (channel.cubeA) {
				if (!gl.getExtension('EXT_color_buffer_float'))
					return {error: 'no float targets here'};
				const n = channel.size;
				const cube = gl.createTexture();
				gl.bindTexture(gl.TEXTURE_CUBE_MAP, cube);
				for (let face = 0; face < 6; face++)
					gl.texImage2D(gl.TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, gl.RGBA16F, n, n, 0, gl.RGBA, gl.HALF_FLOAT, null);
				gl.texParameteri(gl.TEXTURE_CUBE_MAP, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
				gl.texParameteri(gl.TEXTURE_CUBE_MAP, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
				gl.bindTexture(gl.TEXTURE_CUBE_MAP, null);
				// A quad whose corners carry the face's corner rays, blended across it.
				const pass = build('#version 300 es\nin vec2 p;\nin vec3 ray;\nout vec3 faceRay;\n'
					+ 'void main() { faceRay = ray; gl_Position = vec4(p, 0.0, 1.0); }\n', channel.cubeA);
				const at = setUniforms(pass, n, n);
				const framebuffer = gl.createFramebuffer();
				gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
				gl.viewport(0, 0, n, n);
				const corners = [[-1, -1], [1, -1], [-1, 1], [1, 1]];
				for (let face = 0; face < 6; face++) {
					gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_CUBE_MAP_POSITIVE_X + face, cube, 0);
					const data = [];
					for (const [s, t] of corners)
						data.push(s, t, ...rays[face][(t + 1) + (s + 1) / 2]);
					const buffer = gl.createBuffer();
					gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
					gl.bufferData(gl.ARRAY_BUFFER, new Float32Array(data), gl.STATIC_DRAW);
					for (const [name, count, offset] of [['p', 2, 0], ['ray', 3, 8]]) {
						const location = gl.getAttribLocation(pass, name);
						gl.enableVertexAttribArray(location);
						gl.vertexAttribPointer(location, count, gl.FLOAT, false, 20, offset);
					}
					gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
				}
				gl.bindFramebuffer(gl.FRAMEBUFFER, null);
				gl.bindTexture(gl.TEXTURE_CUBE_MAP, cube);
				void at;
				resolution = [n, n, 1];
			}
			const program = build('#version 300 es\nin vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n', image);
			const at = setUniforms(program, width, height);
			gl.uniform3fv(at('iChannelResolution'), [...resolution, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
			const buffer = gl.createBuffer();
			gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
			gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
			const p = gl.getAttribLocation(program, 'p');
			gl.enableVertexAttribArray(p);
			gl.vertexAttribPointer(p, 2, gl.FLOAT, false, 0, 0);
			gl.viewport(0, 0, width, height);
			gl.drawArrays(gl.TRIANGLES, 0, 3);
			const pixels = new Uint8Array(width * height * 4);
			gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
			const rows = [];
			for (let y = height - 1; y >= 0; y--)
				rows.push(...pixels.subarray(y * width * 4, (y + 1) * width * 4));
			return {pixels: rows};
		} catch (error) {
			return {error: error.message};
		}
	}, image, size.width, size.height, {time, fps, frame, date: dateUniform}, channel,
	[0, 1, 2, 3, 4, 5].map((f) => [[-1, -1], [1, -1], [-1, 1], [1, 1]].map(([s, t]) => faceRay(f, s, t))));
}

// Fails unless the two images agree within `levels` a byte.
function assertWithin(ours, site, size, levels) {
	assert.equal(ours.length, size.width * size.height * 4);
	let worst = 0, worstAt = -1;
	for (let i = 0; i < ours.length; i++) {
		const difference = Math.abs(ours[i] - site.pixels[i]);
		if (difference > worst) {
			worst = difference;
			worstAt = i;
		}
	}
	assert.ok(worst <= levels, 'differs by up to ' + worst + ' at x ' + ((worstAt >> 2) % size.width) + ', y '
		+ Math.floor((worstAt >> 2) / size.width) + ', channel ' + (worstAt & 3));
}

// The sweep of directions: longitude across, latitude down, every face and edge among them.
const sweepCube = `void mainImage(out vec4 c, in vec2 f)
{
	vec2 a = (f / iResolution.xy) * vec2(6.2831853, 3.1415927) - vec2(3.1415927, 1.5707963);
	vec3 d = vec3(cos(a.y) * sin(a.x), sin(a.y), cos(a.y) * cos(a.x));
	c = vec4(texture(iChannel0, d).rgb, 1.0) + vec4(0.0, 0.0, 0.0, iChannelResolution[0].x);
}
`;
const sitePrefixFor = (sampler) => siteHeader.replace('uniform sampler2D iChannel0;', 'uniform ' + sampler + ' iChannel0;');
const sweep = {width: 48, height: 24};

for (const [vflip, filter] of [[true, 'linear'], [false, 'nearest'], [true, 'mipmap']]) {
	test('a cube map (vflip ' + vflip + ', ' + filter + ') is sampled as the site samples it', async () => {
		const files = [0, 1, 2, 3, 4, 5].map(faceTexels);
		const base = path.join(folder, 'sky-' + vflip + '-' + filter);
		files.forEach((bytes, i) => fs.writeFileSync(base + (i ? '_' + i : '') + '.png', pngFile(faceSize, faceSize, bytes)));
		const site = await drawWithChannel(sitePrefixFor('samplerCube') + sweepCube, sweep,
			{cube: files.map((bytes) => Array.from(bytes)), size: faceSize, vflip, filter});
		assert.equal(site.error, undefined, 'the page did not draw it: ' + site.error);
		const ours = renderWithZelrun('cube', sweepCube, sweep, ['--channel0-cube', base + '.png', '--channel0-filter', filter,
			'--channel0-vflip', String(vflip)]);
		assertWithin(ours, site, sweep, 8);
	});
}

test('a volume is sampled as the site samples it', async () => {
	const v = {x: 4, y: 4, z: 4};
	const bytes = [];
	for (let i = 0; i < v.x * v.y * v.z; i++)
		bytes.push((i * 37) % 256, (i * 91 + 13) % 256, (i * 53 + 101) % 256, 255);
	const file = path.join(folder, 'noise.bin');
	const header = Buffer.alloc(20);
	header.write('BIN', 0, 'latin1');
	header.writeUInt32LE(v.x, 4);
	header.writeUInt32LE(v.y, 8);
	header.writeUInt32LE(v.z, 12);
	header[16] = 4;
	fs.writeFileSync(file, Buffer.concat([header, Buffer.from(bytes)]));
	// Points through the volume and past it on every axis, where the wrap shows.
	const program = `void mainImage(out vec4 c, in vec2 f)
{
	vec3 p = vec3(f.x / iResolution.x * 1.5 - 0.25, f.y / iResolution.y * 1.5 - 0.25, fract(f.x * 0.137 + f.y * 0.071) * 1.5 - 0.25);
	c = vec4(texture(iChannel0, p).rgb, 1.0) + vec4(0.0, 0.0, 0.0, iChannelResolution[0].z);
}
`;
	for (const wrap of ['repeat', 'clamp']) {
		const site = await drawWithChannel(sitePrefixFor('sampler3D') + program, sweep, {volume: {...v, bytes}, filter: 'linear', wrap});
		assert.equal(site.error, undefined, 'the page did not draw it: ' + site.error);
		const ours = renderWithZelrun('volume', program, sweep, ['--channel0-volume', file, '--channel0-filter', 'linear',
			'--channel0-wrap', wrap]);
		assertWithin(ours, site, sweep, 8);
	}
});

test('the Cube A pass is drawn and read as the site draws it', async () => {
	const size = 16;
	const cubeA = `void mainCubemap(out vec4 c, in vec2 f, in vec3 o, in vec3 d)
{
	c = vec4(0.5 + 0.5 * d, 1.0) * (0.75 + 0.25 * sin(iTime + f.x * 0.3)) + vec4(length(o));
}
`;
	const siteCube = siteHeader.replace('void mainImage(out vec4 c, in vec2 f);', 'void mainCubemap(out vec4 c, in vec2 f, in vec3 o, in vec3 d);')
		.replace(/void main\(\) \{.*\}\n/, 'in vec3 faceRay;\nvoid main() { vec4 color = vec4(0.0, 0.0, 0.0, 1.0); '
			+ 'mainCubemap(color, gl_FragCoord.xy, vec3(0.0), normalize(faceRay)); shadertoy_out_color = color; }\n');
	const site = await drawWithChannel(sitePrefixFor('samplerCube') + sweepCube, sweep, {cubeA: siteCube + cubeA, size});
	assert.equal(site.error, undefined, 'the page did not draw it: ' + site.error);
	const program = path.join(folder, 'cube-a');
	fs.mkdirSync(program, {recursive: true});
	fs.writeFileSync(path.join(program, 'Cube A.glsl'), cubeA);
	fs.writeFileSync(path.join(program, 'Image.glsl'), sweepCube);
	fs.writeFileSync(path.join(program, 'channels.json'), '{"Image": {"0": {"input": "Cube A", "filter": "linear"}}}');
	const ours = execFileSync(process.env.ZELRUN, ['render', '--shadertoy', program, '--cube-size', String(size), '--width',
		String(sweep.width), '--height', String(sweep.height), '--fps', String(fps), '--frame', String(frame), '--date', date,
		'--pixel-format', 'rgba', '-o', '-'], {maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'pipe']});
	assertWithin(ours, site, sweep, 8);
});

// Last, as the tests run in order: how many agree, and which do not.
test('summary', () => {
	const differing = Object.keys(programs).filter((name) => !agreed.get(name));
	console.log('oracle: ' + (Object.keys(programs).length - differing.length) + ' of ' + Object.keys(programs).length
		+ ' programs agree with the site' + differing.map((name) => '\n  differs: ' + name).join(''));
});
