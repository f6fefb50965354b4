// Draws a receiver report from the JSON the driver's host program wrote into
// the page. Figures come computed; this script only lays them out and draws.
'use strict';

const started = performance.now();
const errors = [];
window.addEventListener('error', (event) => errors.push(String(event.message)));

// Okabe and Ito's palette: its colours stay apart for the common colour-vision
// deficiencies. Fix classes also differ by marker shape.
const SYSTEM_COLOURS = {
  GPS: '#0072B2', GLONASS: '#D55E00', Galileo: '#009E73', BeiDou: '#E69F00',
  QZSS: '#CC79A7', SBAS: '#5A5A5A', NavIC: '#56B4E9', other: '#000000',
};
// no fix, 2D, 3D, DGPS, RTK float, RTK fixed, other
const CLASS_COLOURS = ['#D55E00', '#F0E442', '#0072B2', '#56B4E9', '#E69F00', '#009E73', '#CC79A7'];
const CLASS_SHAPES = ['crossRot', 'triangle', 'circle', 'rect', 'rectRot', 'star', 'cross'];

function text(value, digits, unit) {
  if (value === null || value === undefined || Number.isNaN(value)) return 'n/a';
  const shown = typeof value === 'number' && digits !== undefined ? value.toFixed(digits) : String(value);
  return unit ? `${shown} ${unit}` : shown;
}

// Centimetres matter to an RTK receiver: millimetres shown below a decimetre.
function metres(value) {
  return `${value.toFixed(value < 0.01 ? 4 : value < 0.1 ? 3 : 2)} m`;
}

function duration(seconds) {
  if (seconds === null || seconds === undefined) return 'n/a';
  if (seconds < 120) return `${seconds.toFixed(seconds < 10 ? 2 : 1)} s`;
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = Math.round(seconds % 60);
  return h > 0 ? `${h} h ${m} min ${s} s` : `${m} min ${s} s`;
}

function addRow(table, label, value, id) {
  const row = table.insertRow();
  const th = document.createElement('th');
  th.textContent = label;
  row.appendChild(th);
  const td = row.insertCell();
  td.textContent = value;
  if (id) td.id = id;
}

// A row of a figures table: its name, then its numbers, right-aligned.
function tableRow(table, data, name, numbers) {
  const row = document.querySelector(`${table} tbody`).insertRow();
  Object.assign(row.dataset, data);
  row.insertCell().textContent = name;
  for (const value of numbers) {
    const cell = row.insertCell();
    cell.textContent = value;
    cell.className = 'number';
  }
}

function clockOf(seriesInfo) {
  // A tick's label: the UTC time of day of a point t seconds from the start.
  return (t) => {
    const ms = seriesInfo.start_ms + Math.round(t * 1000);
    const day = ((ms % 86400000) + 86400000) % 86400000;
    const hh = String(Math.floor(day / 3600000)).padStart(2, '0');
    const mm = String(Math.floor(day / 60000) % 60).padStart(2, '0');
    const ss = String(Math.floor(day / 1000) % 60).padStart(2, '0');
    return `${hh}:${mm}:${ss}`;
  };
}

// The date of a point, when the run's times carry one.
function dateOf(seriesInfo) {
  return (t) => (seriesInfo.dated ? new Date(seriesInfo.start_ms + Math.round(t * 1000)).toISOString().slice(0, 10) : '');
}

// Ticks: the time of day, and the date under the first one and wherever the day changes.
function tickLabels(seriesInfo) {
  const clock = clockOf(seriesInfo);
  const date = dateOf(seriesInfo);
  return function (value, index, ticks) {
    const d = date(value);
    const before = index > 0 ? date(ticks[index - 1].value) : null;
    return d && d !== before ? [clock(value), d] : clock(value);
  };
}

function instantText(seriesInfo) {
  const clock = clockOf(seriesInfo);
  const date = dateOf(seriesInfo);
  return (t) => `${date(t)} ${clock(t)} UTC`.trim();
}

function summary(data) {
  const s = data.summary;
  document.getElementById('subtitle').textContent =
    `${s.profile === 'unit' ? "The unit's profile" : 'Standard profile'} · ${s.start || 'no time'} to ${s.end || 'no time'} UTC`;
  const table = document.getElementById('summary-table');
  addRow(table, 'Source', s.source, 'figure-source');
  if (s.firmware) addRow(table, 'Firmware', s.firmware, 'figure-firmware');
  addRow(table, 'Talkers', s.talkers.join(', ') || 'none', 'figure-talkers');
  addRow(table, 'Constellations', s.constellations.join(', ') || 'none', 'figure-constellations');
  addRow(table, 'Start (UTC)', s.start || 'n/a', 'figure-start');
  addRow(table, 'End (UTC)', s.end || 'n/a', 'figure-end');
  addRow(table, 'Duration', duration(s.duration_s), 'figure-duration');
  if (s.time_back.length > 0) {
    const first = s.time_back[0];
    addRow(table, 'Time runs back', `${s.time_back.length === 1 ? 'once' : `${s.time_back.length} times`}, ` +
      `${duration(first.seconds)} to ${first.at}: each stretch is drawn after the one before it, a pause apart`,
      'figure-time-back');
  }
  if (s.data_gaps.length > 0) {
    const longest = s.data_gaps.reduce((a, g) => (g.seconds > a.seconds ? g : a));
    addRow(table, 'Recorded', duration(s.recorded_s), 'figure-recorded');
    addRow(table, 'Gaps in the data', `${s.data_gaps.length}, the longest ${duration(longest.seconds)} from ${longest.from}`, 'figure-data-gaps');
  }
  if (s.untimed > 0) addRow(table, 'Epochs sent without a time', `${s.untimed} (placed by the receiver's cycle)`, 'figure-untimed');
  if (s.not_believed > 0) {
    addRow(table, 'Times not believed', `${s.not_believed} (no fix, out of line with the fixes' times: placed by the receiver's cycle)`, 'figure-not-believed');
  }
  addRow(table, 'Update rate', text(s.rate_hz, 2, 'Hz'), 'figure-rate');
  addRow(table, 'Epochs', String(s.epochs), 'figure-epochs');
  addRow(table, 'Epochs with a fix', String(s.fixes), 'figure-fixes');
  addRow(table, 'Time to first fix', s.ttff_s === null ? 'no fix' : `${duration(s.ttff_s)} from ${s.ttff_from}`, 'figure-ttff');
  const none = s.classes.find((c) => c.name === 'no fix');
  addRow(table, 'Epochs without a fix', `${none ? none.count : 0} (${(none ? none.share : 0).toFixed(1)} %)`, 'figure-no-fix');
  addRow(table, 'Longest stretch without a fix',
    s.longest_gap_s > 0 ? `${duration(s.longest_gap_s)} from ${s.longest_gap_from}` : 'none', 'figure-gap');
  addRow(table, 'Satellites heard', String(s.satellites), 'figure-satellites');
  addRow(table, 'Lines refused: checksum', String(s.refused.checksum), 'figure-refused-checksum');
  addRow(table, 'Lines refused: framing', String(s.refused.frame), 'figure-refused-frame');
  addRow(table, 'Lines refused: fields', String(s.refused.fields), 'figure-refused-fields');
  addRow(table, 'Lines without a sentence', String(s.lines_other), 'figure-lines-other');
  addRow(table, 'Fixes missed by the reader', String(s.overwritten), 'figure-overwritten');
  if (s.frames.ubx > 0 || s.frames.rtcm3 > 0) {
    addRow(table, 'Binary frames: UBX', String(s.frames.ubx), 'figure-frames-ubx');
    addRow(table, 'Binary frames: RTCM3', String(s.frames.rtcm3), 'figure-frames-rtcm3');
  }

  for (const c of s.classes) {
    tableRow('#classes-table', { fix: c.name }, c.name, [String(c.count), `${c.share.toFixed(1)} %`]);
  }
  for (const n of s.sentences) {
    tableRow('#sentences-table', { sentence: n.name }, n.name, [String(n.count)]);
  }
  document.getElementById('no-fix').hidden = s.fixes > 0;
}

const BASE_OPTIONS = {
  animation: false,
  responsive: true,
  maintainAspectRatio: false,
  normalized: true,
  plugins: { legend: { position: 'bottom', labels: { boxWidth: 12 } } },
};

// The half width of a square view holding every point, a round number of metres.
function squareRange(points, least = 0.001) {
  let reach = least;
  for (const p of points) reach = Math.max(reach, Math.abs(p[0]), Math.abs(p[1]));
  reach *= 1.05;
  const power = Math.pow(10, Math.floor(Math.log10(reach)));
  return [1, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10].map((m) => m * power).find((v) => v >= reach);
}

function circle(radius, steps = 96) {
  const points = [];
  for (let i = 0; i <= steps; i++) {
    const a = (2 * Math.PI * i) / steps;
    points.push({ x: radius * Math.cos(a), y: radius * Math.sin(a) });
  }
  return points;
}

// Axes of fixed size, and no room kept for labels overhanging the ends, in a
// square box: the plotting area is square whatever the fonts, so a metre east
// is as long as a metre north.
const AXIS_Y_WIDTH = 72;
const AXIS_X_HEIGHT = 48;
function squareAxes(reach, unit) {
  return {
    // Labels level, and skipped rather than printed over each other.
    x: { type: 'linear', min: -reach, max: reach, title: { display: true, text: `east (${unit})` },
      ticks: { maxRotation: 0, autoSkipPadding: 10 },
      afterFit: (scale) => {
        scale.height = AXIS_X_HEIGHT;
        scale.paddingLeft = scale.paddingRight = 0;
      } },
    y: { type: 'linear', min: -reach, max: reach, title: { display: true, text: `north (${unit})` },
      afterFit: (scale) => {
        scale.width = AXIS_Y_WIDTH;
        scale.paddingTop = scale.paddingBottom = 0;
      } },
  };
}
// left + right + the y axis = top + bottom + the x axis
// Room on the right for half the last tick's label (the axes' own padding is
// held at 0 for the equal scale), and as much on top to keep the plot square.
const SQUARE_PADDING = { top: 26, right: 26, bottom: AXIS_Y_WIDTH - AXIS_X_HEIGHT, left: 0 };

// A legend of our own under a square chart: Chart.js's would take height from the plot.
function markerLegend(id, entries) {
  const row = document.getElementById(id);
  for (const { label, colour, shape } of entries) {
    const item = document.createElement('span');
    const mark = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    mark.setAttribute('width', '12');
    mark.setAttribute('height', '12');
    mark.setAttribute('viewBox', '-6 -6 12 12');
    mark.innerHTML = markerPath(shape, colour);
    item.appendChild(mark);
    item.appendChild(document.createTextNode(label));
    row.appendChild(item);
  }
}

function markerPath(shape, colour) {
  const fill = `fill="${colour}" stroke="#1d2430" stroke-width="0.6"`;
  switch (shape) {
    case 'triangle': return `<polygon points="0,-5 5,4 -5,4" ${fill}/>`;
    case 'rect': return `<rect x="-4" y="-4" width="8" height="8" ${fill}/>`;
    case 'rectRot': return `<polygon points="0,-5 5,0 0,5 -5,0" ${fill}/>`;
    case 'star': return `<polygon points="0,-5 1.5,-1.5 5,-1.5 2.2,1 3.2,5 0,2.6 -3.2,5 -2.2,1 -5,-1.5 -1.5,-1.5" ${fill}/>`;
    case 'cross': return `<path d="M-5,0H5M0,-5V5" stroke="${colour}" stroke-width="2"/>`;
    case 'crossRot': return `<path d="M-4,-4L4,4M4,-4L-4,4" stroke="${colour}" stroke-width="2"/>`;
    default: return `<circle r="4.5" ${fill}/>`;
  }
}

function metresText(value) {
  return value === null || value === undefined ? 'n/a' : metres(value);
}

function spreadTable(t) {
  if (t.by_class.length === 0) return;
  document.getElementById('spread-table').hidden = false;
  // A spread is an accuracy only where the receiver stood still, with enough
  // positions; a moving class's spread is its path.
  for (const c of t.by_class) {
    const why = c.standing ? '' : c.positions < t.standing_least_positions
      ? ` (${c.positions} positions: fewer than ${t.standing_least_positions})` : ' (moving)';
    const spread = (v) => (c.standing ? metresText(v) : 'n/a');
    tableRow('#spread-table', { fix: c.name }, c.name + why,
      [String(c.positions), spread(c.cep50), spread(c.cep95), spread(c.drms2),
        spread(c.vertical50), spread(c.vertical95),
        c.estimate_horizontal50 === null ? 'n/a'
          : `${metresText(c.estimate_horizontal50)} / ${metresText(c.estimate_vertical50)} (${c.estimate_source})`]);
  }
}

function trackCharts(data) {
  const t = data.track;
  const note = document.getElementById('track-note');
  if (t.positions === 0) {
    note.textContent = 'No position in this run.';
  } else {
    note.textContent = `${t.positions} positions around ${t.mean.latitude.toFixed(7)}°, ${t.mean.longitude.toFixed(7)}°` +
      (t.standing ? `: the receiver stood still (${t.scatter.name} fixes).` : '.') +
      (t.points.length < t.positions ? ` Every ${Math.ceil(t.positions / t.points.length)}th is drawn.` : '') +
      ' Each class of fix is measured around its own mean below.';
  }
  spreadTable(t);
  const reach = squareRange(t.points);
  const byClass = t.classes.map((name, k) => ({
    label: name,
    data: t.points.filter((p) => p[2] === k).map((p) => ({ x: p[0], y: p[1] })),
    backgroundColor: CLASS_COLOURS[k],
    borderColor: '#1d2430',
    borderWidth: 0.5,
    pointStyle: CLASS_SHAPES[k],
    pointRadius: 3,
    showLine: false,
  })).filter((d) => d.data.length > 0);
  markerLegend('track-legend', byClass.map((d) => ({ label: d.label, colour: d.backgroundColor, shape: d.pointStyle })));
  const track = new Chart(document.getElementById('track-chart'), {
    type: 'scatter',
    data: { datasets: byClass },
    options: { ...BASE_OPTIONS, layout: { padding: SQUARE_PADDING }, scales: squareAxes(reach, 'm'),
      plugins: { legend: { display: false } } },
    plugins: [scaleBar, northArrow, panZoom],
  });
  describe(track, `Ground track of ${t.positions} positions within ${metres(reach)} of their mean, ` +
    byClass.map((d) => `${d.data.length} ${d.label}`).join(', '));
  if (!t.standing) return;
  const sc = t.scatter;
  const figure = document.getElementById('scatter-figure');
  figure.hidden = false;
  document.getElementById('scatter-caption').textContent =
    `Scatter of the ${sc.name} fixes around their own mean (equal scale): CEP50 ${metres(sc.cep50)}, CEP95 ${metres(sc.cep95)}, 2DRMS ${metres(sc.drms2)}`;
  const rings = [['CEP50', sc.cep50, '#009E73', []], ['CEP95', sc.cep95, '#E69F00', [6, 3]], ['2DRMS', sc.drms2, '#D55E00', [2, 2]]];
  const scatterReach = squareRange([...sc.points.filter((p) => Math.hypot(p[0], p[1]) <= 3 * sc.drms2),
    [sc.drms2 * 1.1, 0]], 0.0005);
  const colour = CLASS_COLOURS[sc.class];
  const scatter = new Chart(document.getElementById('scatter-chart'), {
    type: 'scatter',
    data: {
      datasets: [
        { label: 'positions', data: sc.points.map((p) => ({ x: p[0], y: p[1] })), pointRadius: 2,
          pointStyle: CLASS_SHAPES[sc.class], backgroundColor: colour, borderColor: colour },
        ...rings.map(([name, r, ring, dash]) => ({
          label: `${name} ${metres(r)}`, data: circle(r), showLine: true, pointRadius: 0,
          borderColor: ring, borderWidth: 1.5, borderDash: dash, fill: false,
        })),
      ],
    },
    options: { ...BASE_OPTIONS, layout: { padding: SQUARE_PADDING }, scales: squareAxes(scatterReach, 'm'),
      plugins: { legend: { display: false } } },
    plugins: [scaleBar, panZoom],
  });
  markerLegend('scatter-legend', [{ label: `${sc.name} positions`, colour, shape: CLASS_SHAPES[sc.class] },
    ...rings.map(([name, r, ring]) => ({ label: `${name} ${metres(r)}`, colour: ring, shape: 'cross' }))]);
  describe(scatter, `Scatter of ${sc.positions} ${sc.name} positions: CEP50 ${metres(sc.cep50)}, ` +
    `CEP95 ${metres(sc.cep95)}, 2DRMS ${metres(sc.drms2)}`);
}

// A chart's words for those who cannot see it, and a way to reach it by keyboard.
function describe(chart, words) {
  chart.canvas.setAttribute('aria-label', words);
  chart.canvas.title = words;
}

// A bar of a round length in the chart's lower left corner.
const scaleBar = {
  id: 'scaleBar',
  afterDraw(chart) {
    const x = chart.scales.x;
    const span = x.max - x.min;
    const target = span / 5;
    const power = Math.pow(10, Math.floor(Math.log10(target)));
    const length = [1, 2, 5, 10].map((m) => m * power).filter((v) => v <= target).pop() || power;
    const pixels = x.getPixelForValue(x.min + length) - x.getPixelForValue(x.min);
    const { ctx, chartArea } = chart;
    const left = chartArea.left + 12;
    const bottom = chartArea.bottom - 14;
    ctx.save();
    ctx.strokeStyle = '#1d2430';
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.moveTo(left, bottom - 4);
    ctx.lineTo(left, bottom);
    ctx.lineTo(left + pixels, bottom);
    ctx.lineTo(left + pixels, bottom - 4);
    ctx.stroke();
    ctx.fillStyle = '#1d2430';
    ctx.font = '11px sans-serif';
    const label = length >= 1000 ? `${length / 1000} km` : length < 1 ? `${+(length * 1000).toPrecision(3)} mm` : `${length} m`;
    ctx.fillText(label, left, bottom - 7);
    ctx.restore();
  },
};

const northArrow = {
  id: 'northArrow',
  afterDraw(chart) {
    const { ctx, chartArea } = chart;
    const x = chartArea.right - 18;
    const y = chartArea.top + 10;
    ctx.save();
    ctx.fillStyle = '#1d2430';
    ctx.beginPath();
    ctx.moveTo(x, y);
    ctx.lineTo(x - 6, y + 16);
    ctx.lineTo(x, y + 12);
    ctx.lineTo(x + 6, y + 16);
    ctx.closePath();
    ctx.fill();
    ctx.font = 'bold 11px sans-serif';
    ctx.textAlign = 'center';
    ctx.fillText('N', x, y + 28);
    ctx.restore();
  },
};

function svg(name, attributes, parent) {
  const element = document.createElementNS('http://www.w3.org/2000/svg', name);
  for (const [k, v] of Object.entries(attributes)) element.setAttribute(k, v);
  parent.appendChild(element);
  return element;
}

// C/N0 as a colour: weak red through orange and yellow to strong blue (apart for colour-blind eyes too).
// A ramp of its own, dark to light (magma's), so that a C/N0 colour is never
// read as a constellation's.
const SNR_BANDS = [[0, '#B8B8B8', 'none'], [1, '#3B0F70', 'below 25'], [25, '#8C2981', '25-34'], [35, '#DE4968', '35-44'],
  [45, '#FE9F6D', '45 and up']];
// The C/N0 bands' key: a swatch and words for each.
function snrKey(className) {
  const key = document.createElement('div');
  key.className = className;
  key.textContent = 'C/N0 (dB-Hz): ';
  for (const [, colour, words] of SNR_BANDS) {
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = colour;
    key.appendChild(swatch);
    key.appendChild(document.createTextNode(`${words}  `));
  }
  return key;
}

function snrColour(snr) {
  let colour = SNR_BANDS[0][1];
  for (const [from, c] of SNR_BANDS) if (snr >= from) colour = c;
  return colour;
}

function skyPlot(data, bySnr = false) {
  const plot = document.getElementById('sky-plot');
  plot.replaceChildren();
  const place = (az, el) => {
    const r = ((90 - el) / 90) * 100;
    const a = (az * Math.PI) / 180;
    return [r * Math.sin(a), -r * Math.cos(a)];
  };
  for (const el of [0, 30, 60]) {
    svg('circle', { class: 'ring', cx: 0, cy: 0, r: ((90 - el) / 90) * 100 }, plot);
    svg('text', { x: 2, y: -((90 - el) / 90) * 100 + 7 }, plot).textContent = `${el}°`;
  }
  svg('line', { class: 'ring', x1: -100, y1: 0, x2: 100, y2: 0 }, plot);
  svg('line', { class: 'ring', x1: 0, y1: -100, x2: 0, y2: 100 }, plot);
  for (const [label, x, y] of [['N', 0, -104], ['E', 106, 2], ['S', 0, 110], ['W', -106, 2]]) {
    const t = svg('text', { x, y, 'text-anchor': 'middle' }, plot);
    t.textContent = label;
  }
  const counts = {};
  const placedLabels = [];
  for (const sat of data.sky.satellites) {
    const colour = SYSTEM_COLOURS[sat.system] || SYSTEM_COLOURS.other;
    counts[sat.system] = (counts[sat.system] || 0) + 1;
    // A path in pieces: used stretches solid, unused dashed, a new pass apart.
    let piece = [];
    let pieceUsed = null;
    const flush = () => {
      if (piece.length > 1) {
        svg('polyline', {
          points: piece.map((p) => p.join(',')).join(' '), fill: 'none', stroke: pieceColour,
          'stroke-width': pieceUsed ? 1.6 : 0.8, 'stroke-dasharray': pieceUsed ? '' : '2 1.5',
          'stroke-opacity': pieceUsed ? 0.9 : 0.6, 'data-used': pieceUsed ? '1' : '0',
        }, plot);
      }
    };
    let last = null;
    let pieceColour = colour;
    for (const [az, el, used, snr] of sat.path) {
      const p = place(az, el);
      const jump = last && Math.hypot(p[0] - last[0], p[1] - last[1]) > 25;
      const tone = bySnr ? snrColour(snr) : colour;
      if (pieceUsed === null || jump || Boolean(used) !== pieceUsed || tone !== pieceColour) {
        flush();
        piece = jump || pieceUsed === null ? [] : [last];
        pieceUsed = Boolean(used);
        pieceColour = tone;
      }
      piece.push(p);
      last = p;
    }
    flush();
    const [az, el, used] = sat.path[sat.path.length - 1];
    const [x, y] = place(az, el);
    const dot = svg('circle', { cx: x, cy: y, r: 3, stroke: colour, 'stroke-width': 1,
      fill: used ? colour : '#ffffff', class: 'satellite', 'data-label': sat.label }, plot);
    svg('title', {}, dot).textContent = `${sat.label} (${sat.system})${used ? ', used' : ''}`;
    // The first place around the dot where the label meets no other; none: left out (the dot's title names it).
    for (const [dx, dy] of [[4, -3], [4, 7], [-17, -3], [-17, 7], [-6, -6], [-6, 11]]) {
      const box = { x: x + dx, y: y + dy - 6, w: 13, h: 7 };
      if (placedLabels.some((b) => box.x < b.x + b.w && b.x < box.x + box.w && box.y < b.y + b.h && b.y < box.y + box.h)) continue;
      placedLabels.push(box);
      svg('text', { x: box.x, y: y + dy, class: 'label' }, plot).textContent = sat.label;
      break;
    }
  }
  const legend = document.getElementById('sky-legend');
  for (const old of legend.querySelectorAll('.generated')) old.remove();
  if (bySnr) legend.appendChild(snrKey('generated'));
  for (const [system, n] of Object.entries(counts)) {
    const row = document.createElement('div');
    row.className = 'generated';
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = SYSTEM_COLOURS[system] || SYSTEM_COLOURS.other;
    row.appendChild(swatch);
    row.appendChild(document.createTextNode(`${system}: ${n} satellite${n === 1 ? '' : 's'}`));
    legend.appendChild(row);
  }
  const how = document.createElement('div');
  how.className = 'generated';
  how.textContent = 'Solid: used in the fix · dashed: seen, not used · dot: last place (filled: used)';
  legend.appendChild(how);
  plot.setAttribute('aria-label', `Sky plot: ${data.sky.satellites.length} satellites, ` +
    Object.entries(counts).map(([system, n]) => `${n} ${system}`).join(', '));
  if (data.sky.satellites.length === 0) {
    empty(plot, 'No satellite with a place in the sky in this run.');
    document.getElementById('sky-by-snr').closest('label').hidden = true;
  }
  const toggle = document.getElementById('sky-by-snr');
  toggle.onchange = () => skyPlot(data, toggle.checked);
}

// A chart with nothing to draw says so in place of empty axes.
function empty(element, words) {
  const note = document.createElement('p');
  note.className = 'empty';
  note.textContent = words;
  const box = element.closest('.plot') || element;
  box.replaceWith(note);
}

function anyValue(values) {
  return values.some((v) => v !== null && v !== undefined && !Number.isNaN(v));
}

function range(values) {
  const v = values.filter((x) => x !== null && x !== undefined);
  if (v.length === 0) return 'none';
  const lo = Math.min(...v);
  const hi = Math.max(...v);
  return lo === hi ? `${+lo.toPrecision(4)}` : `${+lo.toPrecision(4)} to ${+hi.toPrecision(4)}`;
}

function snrBars(id, entries, outlineUnused, words) {
  const canvas = document.getElementById(id);
  if (entries.length === 0) {
    empty(canvas, 'No signal strength in this run.');
    return;
  }
  const chart = new Chart(canvas, {
    type: 'bar',
    data: {
      labels: entries.map((e) => e.label),
      datasets: [{
        label: 'SNR (dB-Hz)',
        data: entries.map((e) => e.snr),
        backgroundColor: entries.map((e) => (outlineUnused && !e.used ? '#ffffff' : SYSTEM_COLOURS[e.system] || SYSTEM_COLOURS.other)),
        borderColor: entries.map((e) => SYSTEM_COLOURS[e.system] || SYSTEM_COLOURS.other),
        borderWidth: 1.5,
      }],
    },
    options: { ...BASE_OPTIONS, plugins: { legend: { display: false } },
      scales: { y: { min: 0, suggestedMax: 55, title: { display: true, text: 'dB-Hz' } }, x: { ticks: { autoSkip: false, font: { size: 9 } } } } },
  });
  describe(chart, `${words}: ${entries.length} satellites, ${range(entries.map((e) => e.snr))} dB-Hz`);
}

// Bands in shades of grey, darkest the first: apart from the constellations'
// colours and the C/N0 ramp.
const BAND_COLOURS = ['#1A1A1A', '#6E6E6E', '#A8A8A8', '#4D4D4D', '#CFCFCF'];

function bandBars(b) {
  document.getElementById('bands-figure').hidden = false;
  const chart = new Chart(document.getElementById('snr-bands-chart'), {
    type: 'bar',
    data: {
      labels: b.satellites.map((e) => e.label),
      datasets: b.groups.map((group, k) => ({
        label: group, data: b.satellites.map((e) => e.snr[k]), backgroundColor: BAND_COLOURS[k % BAND_COLOURS.length],
        borderColor: '#000000', borderWidth: 0.5,
      })),
    },
    options: { ...BASE_OPTIONS,
      plugins: { ...BASE_OPTIONS.plugins, tooltip: { callbacks: { label: (item) =>
        `${b.satellites[item.dataIndex].names[item.datasetIndex] || item.dataset.label}: ${item.parsed.y} dB-Hz` } } },
      scales: { y: { min: 0, suggestedMax: 55, title: { display: true, text: 'dB-Hz' } },
        x: { ticks: { autoSkip: false, font: { size: 9 } } } } },
  });
  describe(chart, `C/N0 by band of ${b.satellites.length} satellites: ` + b.groups.map((group, k) =>
    `${group} ${b.satellites.filter((e) => e.snr[k] !== null).length} satellites, ` +
    `${range(b.satellites.map((e) => e.snr[k]))} dB-Hz`).join('; '));
}

function signalCharts(data) {
  const s = data.signals;
  snrBars('snr-last-chart', s.last, true, 'SNR at the last whole epoch');
  snrBars('snr-average-chart', s.average, false, 'SNR averaged over the run');
  if (s.bands) bandBars(s.bands);
  const canvas = document.getElementById('snr-elevation-chart');
  if (s.snr_elevation.length === 0) {
    empty(canvas, 'No satellite with both a signal and an elevation in this run.');
    return;
  }
  const most = s.snr_elevation.reduce((m, p) => Math.max(m, p[2]), 1);
  const chart = new Chart(canvas, {
    type: 'bubble',
    data: { datasets: [{ label: 'observations', data: s.snr_elevation.map((p) => ({ x: p[0], y: p[1], r: 1 + 4 * Math.sqrt(p[2] / most) })),
      backgroundColor: 'rgba(0,114,178,0.35)', borderColor: 'rgba(0,114,178,0.6)' }] },
    options: { ...BASE_OPTIONS, plugins: { legend: { display: false } },
      scales: { x: { type: 'linear', min: 0, max: 90, title: { display: true, text: 'elevation (°)' } },
        y: { min: 0, suggestedMax: 55, title: { display: true, text: 'SNR (dB-Hz)' } } } },
  });
  describe(chart, `SNR against elevation: ${s.snr_elevation.reduce((n, p) => n + p[2], 0)} observations`);
}

// Pauses in the recording, shaded: a line never crosses one (the data holds a
// point of nothing inside each).
const gapShade = {
  id: 'gapShade',
  beforeDatasetsDraw(chart, args, options) {
    const gaps = options.gaps || [];
    if (gaps.length === 0) return;
    const { ctx, chartArea, scales } = chart;
    ctx.save();
    ctx.fillStyle = 'rgba(91,101,119,0.16)';
    for (const [from, to] of gaps) {
      const left = Math.max(chartArea.left, scales.x.getPixelForValue(from));
      const right = Math.min(chartArea.right, scales.x.getPixelForValue(to));
      if (right > left) ctx.fillRect(left, chartArea.top, right - left, chartArea.bottom - chartArea.top);
    }
    ctx.restore();
  },
};

// Zoom and pan of our own (no plugin for it is packaged): the wheel zooms
// about the pointer, a drag pans, a double-click or 0 resets; + - and the
// arrows do the same from the keyboard. Time charts move together; the track
// and scatter zoom both axes alike and keep their equal scale.
const linkedCharts = [];
// Each time chart's series, for its finer view when zoomed in.
const chartSeries = new WeakMap();

function lowerBound(values, v) {
  let lo = 0;
  let hi = values.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (values[mid] < v) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Zoomed in past half the run, a chart draws its finer view of what is in
// sight (every epoch of a run that is not too long); out again, the whole
// run's thinned one. A dataset says how to take its values (pick).
function refine(chart) {
  const s = chartSeries.get(chart);
  if (!s || !s.detail) return;
  const scale = chart.options.scales.x;
  const whole = s.t.length > 0 ? s.t[s.t.length - 1] - s.t[0] : 0;
  const fine = scale.max - scale.min < whole * 0.5;
  const from = fine ? s.detail : s;
  const lo = fine ? Math.max(0, lowerBound(from.t, scale.min) - 1) : 0;
  const hi = fine ? Math.min(from.t.length, lowerBound(from.t, scale.max) + 1) : from.t.length;
  for (const d of chart.data.datasets) {
    if (!d.pick) continue;
    const values = d.pick(from);
    const out = [];
    for (let i = lo; i < hi; ++i) out.push({ x: from.t[i], y: values[i] });
    d.data = out;
  }
}

const panZoom = {
  id: 'panZoom',
  afterInit(chart) {
    const both = chart.config.type === 'scatter' && !chart.options.plugins.timeAxis;
    const home = {};
    for (const id of both ? ['x', 'y'] : ['x']) {
      const o = chart.options.scales[id];
      home[id] = [o.min, o.max];
    }
    const view = (id) => {
      const s = chart.scales[id];
      return [s.min, s.max];
    };
    // A window never leaves the data: panned to an end, it stops there;
    // zoomed out past the whole, it is the whole.
    const within = (id, [lo, hi]) => {
      const [a, b] = home[id];
      if (a === undefined || b === undefined || a === null || b === null) return [lo, hi];
      const width = Math.min(hi - lo, b - a);
      if (lo < a) return [a, a + width];
      if (hi > b) return [b - width, b];
      return [lo, hi];
    };
    const apply = (windows) => {
      const targets = both ? [chart] : linkedCharts;
      for (const c of targets) {
        for (const [id, window] of Object.entries(windows)) {
          const [lo, hi] = within(id, window);
          c.options.scales[id].min = lo;
          c.options.scales[id].max = hi;
        }
        refine(c);
        c.update('none');
      }
    };
    const zoom = (factor, at) => {
      const windows = {};
      for (const id of Object.keys(home)) {
        const [lo, hi] = view(id);
        const centre = at && at[id] !== undefined ? at[id] : (lo + hi) / 2;
        windows[id] = [centre - (centre - lo) * factor, centre + (hi - centre) * factor];
      }
      apply(windows);
    };
    const pan = (fraction) => {
      const [lo, hi] = view('x');
      const step = (hi - lo) * fraction;
      const windows = { x: [lo + step, hi + step] };
      if (both) windows.y = view('y');
      apply(windows);
    };
    const reset = () => {
      const windows = {};
      for (const id of Object.keys(home)) windows[id] = home[id];
      apply(windows);
    };
    const canvas = chart.canvas;
    canvas.addEventListener('wheel', (event) => {
      event.preventDefault();
      const at = { x: chart.scales.x.getValueForPixel(event.offsetX) };
      if (both) at.y = chart.scales.y.getValueForPixel(event.offsetY);
      zoom(event.deltaY < 0 ? 0.8 : 1.25, at);
    }, { passive: false });
    let drag = null;
    canvas.addEventListener('pointerdown', (event) => {
      drag = { x: event.offsetX, y: event.offsetY, windows: Object.fromEntries(Object.keys(home).map((id) => [id, view(id)])) };
    });
    canvas.addEventListener('pointermove', (event) => {
      if (!drag || event.buttons === 0) return;
      const windows = {};
      for (const id of Object.keys(home)) {
        const s = chart.scales[id];
        const pixels = id === 'x' ? event.offsetX - drag.x : event.offsetY - drag.y;
        const units = s.getValueForPixel(s.getPixelForValue(drag.windows[id][0]) - pixels) - drag.windows[id][0];
        windows[id] = [drag.windows[id][0] + units, drag.windows[id][1] + units];
      }
      apply(windows);
    });
    canvas.addEventListener('pointerup', () => { drag = null; });
    canvas.addEventListener('dblclick', reset);
    canvas.addEventListener('keydown', (event) => {
      const keys = { '+': () => zoom(0.8), '=': () => zoom(0.8), '-': () => zoom(1.25), '0': reset,
        ArrowLeft: () => pan(-0.2), ArrowRight: () => pan(0.2) };
      if (keys[event.key]) {
        event.preventDefault();
        keys[event.key]();
      }
    });
  },
};

function timeChart(id, series, datasets, yTitle, words, extra = {}) {
  const canvas = document.getElementById(id);
  if (!datasets.some((d) => anyValue(d.data.map((p) => p.y)))) {
    empty(canvas, `No ${words} in this run.`);
    return null;
  }
  const instant = instantText(series);
  const chart = new Chart(canvas, {
    type: 'line',
    data: { datasets },
    options: { ...BASE_OPTIONS, parsing: false, spanGaps: false,
      elements: { point: { radius: 0 }, line: { borderWidth: 1.5 } },
      scales: {
        x: { type: 'linear', min: 0, max: series.t.length > 0 ? series.t[series.t.length - 1] : 1,
          title: { display: true, text: 'UTC' }, ticks: { callback: tickLabels(series), maxTicksLimit: 10 } },
        y: { title: { display: true, text: yTitle }, ...(extra.y || {}) },
      },
      plugins: { ...BASE_OPTIONS.plugins, gapShade: { gaps: series.gaps }, timeAxis: true,
        tooltip: { callbacks: { title: (items) => instant(items[0].parsed.x), ...(extra.label ? { label: extra.label } : {}) } },
        ...(extra.legend === false ? { legend: { display: false } } : {}) } },
    plugins: [gapShade, panZoom],
  });
  linkedCharts.push(chart);
  chartSeries.set(chart, series);
  describe(chart, extra.text || `${words} over the run: ` +
    datasets.map((d) => `${d.label} ${range(d.data.map((p) => p.y))}`).join('; '));
  return chart;
}

function points(t, values) {
  return t.map((x, i) => ({ x, y: values[i] }));
}

// A dataset's points of the series, and how to take its values again from
// the series' finer view.
function along(s, pick) {
  return { data: points(s.t, pick(s)), pick };
}

// Each satellite's C/N0 over the run, and a timeline of when each was heard.
function signalTracks(data) {
  const s = data.series;
  const tracks = data.signal_tracks;
  const end = s.t.length > 0 ? s.t[s.t.length - 1] : 0;
  // A point holds from its time on: stepped after, carried to the run's end.
  const held = (points, value) => {
    const out = points.map(([x, snr]) => ({ x, y: value(snr), snr }));
    const last = points[points.length - 1];
    if (last && last[1] >= 0 && last[0] < end) out.push({ x: end, y: value(last[1]), snr: last[1] });
    return out;
  };
  timeChart('cn0-chart', s, tracks.map((t) => ({
    label: t.label, data: held(t.points, (snr) => (snr > 0 ? snr : null)), stepped: 'after', borderWidth: 1,
    borderColor: SYSTEM_COLOURS[t.system] || SYSTEM_COLOURS.other,
  })), 'dB-Hz', 'C/N0 of each satellite', { legend: false, y: { min: 0, suggestedMax: 55 } });
  const rows = tracks.length;
  const box = document.getElementById('visibility-plot');
  box.style.height = `${Math.max(120, 60 + rows * 11)}px`;
  const labels = tracks.map((t) => t.label);
  const instant = instantText(s);
  const heardChart = timeChart('visibility-chart', s, tracks.map((t, k) => ({
    label: t.label, data: held(t.points, (snr) => (snr >= 0 ? k : null)), stepped: 'after', borderWidth: 6,
    borderColor: '#B8B8B8', segment: { borderColor: (ctx) => snrColour(ctx.p0.raw.snr) },
  })), 'satellite', 'when each satellite was heard', {
    legend: false,
    y: { min: -0.5, max: rows - 0.5, reverse: true, ticks: { autoSkip: false, font: { size: 9 },
      callback: (v) => labels[v] || '' },
    afterBuildTicks: (scale) => { scale.ticks = labels.map((_, k) => ({ value: k })); } },
    label: (item) => `${item.dataset.label}: ${item.raw.snr > 0 ? `${item.raw.snr} dB-Hz` : 'no C/N0'}`,
    // Its rows are satellites, not values: said by name, with when each was heard.
    text: `When each of ${rows} satellites was heard: ` + tracks.map((t) => {
      const heard = t.points.filter(([, snr]) => snr >= 0).map(([x]) => x);
      return heard.length === 0 ? `${t.label} never` : `${t.label} from ${instant(heard[0])} to ${instant(heard[heard.length - 1])}`;
    }).join('; '),
  });
  // The colours' key.
  const figure = box.closest('figure');
  if (!heardChart || !figure) return;
  for (const old of figure.querySelectorAll('.chart-key')) old.remove();
  figure.appendChild(snrKey('chart-key'));
}

function timeCharts(data) {
  const s = data.series;
  const names = data.track.classes;
  // The fix strip: each epoch a mark at its class's height, in its colour and shape.
  timeChart('fix-strip-chart', s, names.map((name, k) => ({
    label: name,
    ...along(s, (x) => x.fix.map((f) => (f === k ? 0 : null))),
    showLine: false, pointRadius: 2.5, pointStyle: CLASS_SHAPES[k], backgroundColor: CLASS_COLOURS[k],
    borderColor: CLASS_COLOURS[k],
  })).filter((d) => anyValue(d.data.map((p) => p.y))), 'fix', 'fix class',
  { y: { display: false, min: -1, max: 1 }, label: (item) => item.dataset.label });
  const sources = s.estimate_sources.length > 0 ? ` (the estimate from ${s.estimate_sources.join('; ')})` : '';
  document.getElementById('error-caption').textContent += sources;
  timeChart('error-chart', s, [
    { label: `error estimate${s.estimate_sources.length === 1 ? ` (${s.estimate_sources[0]})` : ''}`,
      ...along(s, (x) => x.estimate), borderColor: '#D55E00' },
    { label: 'distance from the mean', ...along(s, (x) => x.observed), borderColor: '#0072B2', borderDash: [4, 2] },
  ], 'm', 'horizontal error');
  const enu = [['east', '#0072B2'], ['north', '#D55E00'], ['up', '#009E73']];
  timeChart('enu-chart', s, enu.map(([label, colour]) => ({ label, ...along(s, (x) => x[label]), borderColor: colour })),
    'm', 'deviation from the mean position');
  const satellites = [];
  s.systems.forEach((sys, k) => {
    const colour = SYSTEM_COLOURS[sys.system] || SYSTEM_COLOURS.other;
    satellites.push({ label: `${sys.system} seen`, ...along(s, (x) => x.systems[k].seen), borderColor: colour, borderWidth: 1, borderDash: [3, 2] });
    satellites.push({ label: `${sys.system} used`, ...along(s, (x) => x.systems[k].used), borderColor: colour, borderWidth: 2.2 });
  });
  if (s.systems.length === 0) {
    satellites.push({ label: 'seen', ...along(s, (x) => x.seen), borderColor: '#8C8C8C', borderWidth: 1 });
  }
  if (s.systems.length !== 1) {
    satellites.push({ label: 'all used', ...along(s, (x) => x.used), borderColor: '#000000', borderWidth: 1.2 });
  }
  timeChart('satellites-chart', s, satellites, 'satellites', 'satellites');
  timeChart('dop-chart', s, [
    { label: 'HDOP', ...along(s, (x) => x.hdop), borderColor: '#0072B2' },
    { label: 'PDOP', ...along(s, (x) => x.pdop), borderColor: '#E69F00', borderDash: [5, 3] },
  ], 'DOP', 'DOP');
  timeChart('speed-chart', s, [{ label: 'speed', ...along(s, (x) => x.speed), borderColor: '#009E73' }], 'm/s', 'speed');
  timeChart('altitude-chart', s, [{ label: 'altitude', ...along(s, (x) => x.altitude), borderColor: '#CC79A7' }], 'm', 'altitude');
}

// The integrity levels: ok, degraded, jammed, spoofed.
const LEVEL_COLOURS = ['#009E73', '#E69F00', '#D55E00', '#CC79A7'];
const LEVEL_SHAPES = ['circle', 'triangle', 'rectRot', 'crossRot'];

function integritySection(data) {
  const g = data.integrity;
  if (!g) return;
  document.getElementById('integrity-section').hidden = false;
  const s = data.series;
  const epochs = g.counts.reduce((a, b) => a + b, 0);
  const shares = g.levels.map((name, k) => `${name} ${g.counts[k]}`).join(', ');
  document.getElementById('integrity-note').textContent =
    `${epochs} epochs judged: ${shares}. ${g.events_all} changes of level` +
    (g.events_all > g.events.length ? ` (the first ${g.events.length} listed below).` : '.');
  const series = { start_ms: s.start_ms, dated: s.dated, gaps: s.gaps, t: g.t };
  // The level strip (lower row) beside the fix strip (upper row).
  const fixNames = data.track.classes;
  const fixAt = new Map(s.t.map((x, i) => [x, s.fix[i]]));
  const rows = g.levels.map((name, k) => ({
    label: name, data: g.t.map((x, i) => ({ x, y: g.level[i] === k ? 0 : null })), showLine: false, pointRadius: 2.5,
    pointStyle: LEVEL_SHAPES[k], backgroundColor: LEVEL_COLOURS[k], borderColor: LEVEL_COLOURS[k],
  })).concat(fixNames.map((name, k) => ({
    label: `fix: ${name}`, data: g.t.map((x) => ({ x, y: fixAt.get(x) === k ? 1 : null })), showLine: false,
    pointRadius: 2, pointStyle: CLASS_SHAPES[k], backgroundColor: CLASS_COLOURS[k], borderColor: CLASS_COLOURS[k],
  }))).filter((d) => anyValue(d.data.map((p) => p.y)));
  timeChart('integrity-strip-chart', series, rows, '', 'integrity level',
    { y: { min: -0.7, max: 1.7, ticks: { stepSize: 1, callback: (v) => (v === 0 ? 'level' : v === 1 ? 'fix' : '') } },
      label: (item) => item.dataset.label });
  if (g.jam) {
    document.getElementById('rf-figure').hidden = false;
    timeChart('rf-chart', series, [
      { label: 'jamming indicator', data: points(g.t, g.jam), borderColor: '#D55E00', yAxisID: 'y' },
      { label: 'AGC count', data: points(g.t, g.agc), borderColor: '#0072B2', borderDash: [4, 2], yAxisID: 'agc' },
    ], 'jamming indicator', 'receiver RF state', { y: { min: 0, suggestedMax: 255 } });
    const chart = linkedCharts[linkedCharts.length - 1];
    chart.options.scales.agc = { position: 'right', min: 0, max: 8191, grid: { drawOnChartArea: false },
      title: { display: true, text: 'AGC count' } };
    chart.update('none');
  }
  timeChart('cn0-spread-chart', series, [
    { label: 'mean C/N0', data: points(g.t, g.cn0_mean), borderColor: '#0072B2' },
    { label: 'spread', data: points(g.t, g.cn0_spread), borderColor: '#E69F00', borderDash: [4, 2] },
  ], 'dB-Hz', 'C/N0 across the sky', { y: { min: 0 } });
  const body = document.querySelector('#integrity-events tbody');
  for (const e of g.events) {
    const row = document.createElement('tr');
    for (const cell of [e.time ? e.time.replace('T', ' ').replace('Z', ' UTC') : `${e.t.toFixed(1)} s`, e.level, e.cause]) {
      const td = document.createElement('td');
      td.textContent = cell;
      row.appendChild(td);
    }
    body.appendChild(row);
  }
  if (g.events.length === 0) {
    const row = document.createElement('tr');
    const td = document.createElement('td');
    td.colSpan = 3;
    td.textContent = 'No change: every epoch was ok.';
    row.appendChild(td);
    body.appendChild(row);
  }
}

function correctionsSection(data) {
  const s = data.series;
  if (!s.correction_age) return;
  document.getElementById('corrections-section').hidden = false;
  const names = s.fix_classes;
  timeChart('corrections-chart', s, [
    { label: 'correction age (s)', ...along(s, (x) => x.correction_age), borderColor: '#E69F00', yAxisID: 'y' },
    { label: 'fix', ...along(s, (x) => x.fix), borderColor: '#009E73', stepped: true, yAxisID: 'fix' },
  ], 's', 'correction age and fix class', {
    y: { position: 'left', min: 0 },
    label: (item) => (item.dataset.yAxisID === 'fix' ? `fix: ${names[item.parsed.y]}` : `correction age: ${item.parsed.y} s`),
  });
  const chart = linkedCharts[linkedCharts.length - 1];
  chart.options.scales.fix = { position: 'right', min: 0, max: names.length - 2, grid: { drawOnChartArea: false },
    ticks: { stepSize: 1, callback: (v) => names[v] || '' } };
  chart.update('none');
}

function clockSection(data) {
  const c = data.time;
  if (!c) return;
  document.getElementById('clock-section').hidden = false;
  const measured = c.by_pps === c.samples ? 'after each PPS edge'
    : c.by_pps > 0 ? `after the PPS edge (${c.by_pps} of ${c.samples}) or by the local clock` : 'by the local clock';
  const applied = c.applied === 'none' ? 'none applied yet (not learned)'
    : `${text(c.applied_ms, 3, 'ms')} ${c.applied}`;
  document.getElementById('clock-note').textContent =
    `${c.samples} trusted epochs, measured ${measured}: first byte ${text(c.mean_ms, 3, 'ms')} after the second, ` +
    `jitter ${text(c.jitter_ms, 3, 'ms')}. Offset: ${applied}. ` +
    `PPS edges seen ${c.pps_edges}, paired ${c.pps_paired}. Epochs held (no fix, no date, time not yet consistent): ${c.held}.`;
  const labels = c.bins.counts.map((_, i) => (c.bins.from_ms + i * c.bins.width_ms).toFixed(c.bins.width_ms < 1.5 ? 0 : 1));
  const histogram = new Chart(document.getElementById('delay-histogram-chart'), {
    type: 'bar',
    data: { labels, datasets: [{ label: 'epochs', data: c.bins.counts, backgroundColor: 'rgba(0,114,178,0.6)' }] },
    options: { ...BASE_OPTIONS, plugins: { legend: { display: false } },
      scales: { x: { title: { display: true, text: 'ms after the second' } }, y: { title: { display: true, text: 'epochs' } } } },
  });
  describe(histogram, `First byte after the second: ${c.samples} epochs from ${labels[0]} to ${labels[labels.length - 1]} ms`);
  const series = { start_ms: data.series.start_ms, dated: data.series.dated, gaps: data.series.gaps, t: c.t };
  const datasets = [{ label: 'delay', data: points(c.t, c.after_ms), borderColor: '#0072B2', backgroundColor: '#0072B2',
    showLine: false, pointRadius: 1.5 }];
  if (c.applied !== 'none') {
    datasets.push({ label: 'offset applied', data: c.t.map((x) => ({ x, y: c.applied_ms })), borderColor: '#E69F00' });
  }
  timeChart('delay-chart', series, datasets, 'ms', 'delay');
}

// A second log beside the first: figures side by side, both tracks on one
// map, both runs' signals per satellite.
function compareSection(data) {
  const c = data.compare;
  if (!c) return;
  document.getElementById('compare-section').hidden = false;
  const a = data.summary;
  const b = c.summary;
  document.getElementById('compare-first').textContent = `First: ${a.source}`;
  document.getElementById('compare-second').textContent = `Second: ${b.source}`;
  document.getElementById('compare-note').textContent =
    `The second run's mean position lies ${c.mean_apart_m === null ? 'n/a' : metres(c.mean_apart_m)} from the first's.`;
  const share = (s) => {
    const none = s.classes.find((k) => k.name === 'no fix');
    return `${(none ? none.share : 0).toFixed(1)} %`;
  };
  const rows = [
    ['Epochs', String(a.epochs), String(b.epochs)],
    ['Epochs with a fix', String(a.fixes), String(b.fixes)],
    ['Without a fix', share(a), share(b)],
    ['Time to first fix', a.ttff_s === null ? 'no fix' : duration(a.ttff_s), b.ttff_s === null ? 'no fix' : duration(b.ttff_s)],
    ['Update rate', text(a.rate_hz, 2, 'Hz'), text(b.rate_hz, 2, 'Hz')],
    ['Satellites heard', String(a.satellites), String(b.satellites)],
  ];
  const spread = (list, name) => list.find((k) => k.name === name);
  const classes = [...new Set([...data.track.by_class, ...c.by_class].map((k) => k.name))];
  const first = [...data.track.by_class, data.track.all];
  const second = [...c.by_class, c.all];
  for (const name of [...classes, 'all fixes']) {
    const x = spread(first, name);
    const y = spread(second, name);
    const show = (k, key) => (k && k.standing ? metresText(k[key]) : 'n/a');
    rows.push([`${name}: CEP50`, show(x, 'cep50'), show(y, 'cep50')]);
    rows.push([`${name}: CEP95`, show(x, 'cep95'), show(y, 'cep95')]);
    rows.push([`${name}: vertical 95 %`, show(x, 'vertical95'), show(y, 'vertical95')]);
  }
  for (const [name, first, second] of rows) tableRow('#compare-table', { figure: name }, name, [first, second]);
  const runs = [['first', data.track.points, '#0072B2', 'circle'], ['second', c.points, '#D55E00', 'triangle']];
  const reach = squareRange([...data.track.points, ...c.points]);
  // East and north metres hold over tens of kilometres, not across a continent.
  if (c.mean_apart_m === null || c.mean_apart_m > COMMON_MAP_M) {
    empty(document.getElementById('compare-track-chart'),
      `The runs lie ${c.mean_apart_m === null ? 'apart (one has no position)' : `${(c.mean_apart_m / 1000).toFixed(0)} km apart`}: too far to share a map.`);
    document.getElementById('compare-legend').hidden = true;
  } else {
    compareTracks(runs, reach, data, c);
  }
  compareSignals(data, c);
  compareApart(data, c);
}

const COMMON_MAP_M = 50000;

function compareTracks(runs, reach, data, c) {
  const chart = new Chart(document.getElementById('compare-track-chart'), {
    type: 'scatter',
    data: { datasets: runs.map(([label, pts, colour, shape]) => ({ label, data: pts.map((p) => ({ x: p[0], y: p[1] })),
      backgroundColor: colour, borderColor: colour, pointStyle: shape, pointRadius: 2.5 })) },
    options: { ...BASE_OPTIONS, layout: { padding: SQUARE_PADDING }, scales: squareAxes(reach, 'm'),
      plugins: { legend: { display: false } } },
    plugins: [scaleBar, northArrow, panZoom],
  });
  markerLegend('compare-legend', runs.map(([label, pts, colour, shape]) => ({ label: `${label} (${pts.length} positions)`, colour, shape })));
  describe(chart, `Both tracks: ${data.track.points.length} and ${c.points.length} positions within ${metres(reach)}`);
}

// The two runs' distance at each instant both had a fix, on the first's time axis.
function compareApart(data, c) {
  const a = c.apart;
  if (!a || a.matched === 0) return;
  document.getElementById('compare-apart-figure').hidden = false;
  document.getElementById('compare-apart-caption').textContent +=
    `: ${a.matched} instants with a fix in both` + (a.t.length < a.matched ? `, every ${Math.ceil(a.matched / a.t.length)}th drawn` : '');
  const axis = { t: a.t, gaps: data.series.gaps, start_ms: data.series.start_ms, dated: data.series.dated };
  timeChart('compare-apart-chart', axis, [{ label: 'first to second', data: points(a.t, a.m), borderColor: '#000000' }],
    'm', 'distance between the runs', { legend: false });
}

function compareSignals(data, c) {
  const average = (list) => Object.fromEntries(list.map((e) => [e.label, e.snr]));
  const first = average(data.signals.average);
  const second = average(c.signals.average);
  const labels = [...new Set([...Object.keys(first), ...Object.keys(second)])].sort();
  if (labels.length === 0) {
    empty(document.getElementById('compare-snr-chart'), 'No signal strength in either run.');
    return;
  }
  const bars = new Chart(document.getElementById('compare-snr-chart'), {
    type: 'bar',
    data: { labels, datasets: [
      { label: 'first', data: labels.map((l) => first[l] ?? null), backgroundColor: '#0072B2' },
      { label: 'second', data: labels.map((l) => second[l] ?? null), backgroundColor: '#D55E00' },
    ] },
    options: { ...BASE_OPTIONS, scales: { y: { min: 0, suggestedMax: 55, title: { display: true, text: 'dB-Hz' } },
      x: { ticks: { autoSkip: false, font: { size: 9 } } } } },
  });
  describe(bars, `Average SNR of ${labels.length} satellites in the first and the second run`);
}

// The whole page from its data; the live page calls it again for each update.
function draw(data) {
  summary(data);
  const sky = (d) => skyPlot(d, document.getElementById('sky-by-snr').checked);
  for (const part of [compareSection, trackCharts, sky, signalCharts, signalTracks, timeCharts, integritySection,
    correctionsSection, clockSection]) {
    try {
      part(data);
    } catch (error) {
      errors.push(`${part.name}: ${error.message}`);
    }
  }
  document.getElementById('footer').textContent =
    `Made by nqx-vdd from the driver's records. Charts: Chart.js ${Chart.version} (MIT licence).`;
}

// A page that follows a receiver served now: the same page, drawn afresh from
// each update the service sends (server-sent events), at most once a frame.
// Nothing of an update is kept once the next is drawn, so a page left open
// keeps its size.
function follow(live) {
  const main = document.querySelector('main');
  const pristine = main.innerHTML;
  const bar = document.getElementById('live-bar');
  bar.hidden = false;
  const devices = document.getElementById('live-devices');
  live.devices.forEach((name, k) => {
    const link = document.createElement(k === live.device ? 'strong' : 'a');
    link.textContent = name;
    if (k !== live.device) link.href = `?device=${k}`;
    devices.appendChild(link);
  });
  const state = document.getElementById('live-state');
  const hold = document.getElementById('live-hold');
  let pending = null;
  let scheduled = false;
  let updates = 0;
  const redraw = () => {
    scheduled = false;
    if (pending === null || hold.checked) return;
    const data = JSON.parse(pending);
    pending = null;
    const bySnr = document.getElementById('sky-by-snr').checked;
    for (const chart of Object.values(Chart.instances)) chart.destroy();
    linkedCharts.length = 0;
    errors.length = 0;
    main.innerHTML = pristine;
    document.getElementById('sky-by-snr').checked = bySnr;
    draw(data);
    updates += 1;
    state.textContent = `following: ${data.summary.epochs} epochs of the last ` +
      `${duration(data.summary.duration_s)}, updated ${new Date().toISOString().slice(11, 19)} UTC`;
    document.body.dataset.updates = String(updates);
    document.body.dataset.epochs = String(data.summary.epochs);
    document.getElementById('script-errors').textContent = errors.join('\n');
    document.body.dataset.errors = String(errors.length);
  };
  const later = () => {
    if (!scheduled) {
      scheduled = true;
      requestAnimationFrame(redraw);
    }
  };
  hold.addEventListener('change', later);
  state.textContent = `waiting for ${live.devices[live.device]}'s first epoch`;
  const events = new EventSource(live.events);
  events.onmessage = (event) => {
    pending = event.data;
    later();
  };
  events.onerror = () => {
    state.textContent = events.readyState === EventSource.CLOSED ? 'the service has gone' : 'reconnecting to the service';
  };
}

function main() {
  const data = JSON.parse(document.getElementById('report-data').textContent);
  if (data.live) {
    follow(data.live);
    return;
  }
  draw(data);
}

// Printed, every chart is drawn again at the paper's width: a canvas keeps
// the size it was drawn at, and a screen's runs off the page's side.
const redrawAll = () => {
  const charts = Object.values(Chart.instances);
  for (const chart of charts) chart.resize();
  // What a test reads back: the widest chart as it was printed.
  if (window.matchMedia('print').matches) {
    document.body.dataset.printedWidest = String(Math.max(0, ...charts.map((c) => c.width)));
  }
};
window.matchMedia('print').addEventListener('change', redrawAll);
window.addEventListener('beforeprint', redrawAll);
window.addEventListener('afterprint', redrawAll);

try {
  main();
} catch (error) {
  errors.push(String(error && error.message));
}
// What a browser test reads back from the page once it is drawn.
const status = document.getElementById('script-errors');
status.textContent = errors.join('\n');
document.body.dataset.errors = String(errors.length);
document.body.dataset.drawMs = String(Math.round(performance.now() - started));
document.body.dataset.drawn = 'yes';
