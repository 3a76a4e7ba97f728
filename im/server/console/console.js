// The imserver web console: a page of the admin address that calls its API.
// Every text from the server is shown through textContent (never parsed as
// markup); every change carries the sign-in's CSRF token in a header; the
// session cookie is HttpOnly, so this script never sees it.
'use strict';

const state = {
  csrf: null,
  departments: [],
  selected: null,      // the user shown in the detail panel
  lastChats: null,     // {count, at} of the previous server sample
  serverTimer: null,
};

const $ = (id) => document.getElementById(id);

function show(text, kind) {
  const message = $('message');
  message.textContent = text || '';
  message.className = kind || '';
}

// An element with text children (as text) and element children.
function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (name === 'class') node.className = value;
    else if (name.startsWith('data-')) node.setAttribute(name, value);
    else node[name] = value;
  }
  for (const child of children) {
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

async function call(method, path, body) {
  const options = { method, headers: {}, credentials: 'same-origin' };
  if (method !== 'GET' && state.csrf) options.headers['X-CSRF-Token'] = state.csrf;
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  const data = await response.json().catch(() => ({}));
  if (response.status === 401 && path !== '/session') signedOut();
  if (!response.ok) throw new Error(data.error || response.statusText);
  return data;
}

function showPage(name) {
  for (const page of ['sign-in', 'users', 'sessions', 'server']) {
    $('page-' + page).hidden = page !== name;
  }
  for (const button of document.querySelectorAll('nav button[data-page]')) {
    button.classList.toggle('current', button.dataset.page === name);
  }
  clearInterval(state.serverTimer);
  state.serverTimer = null;
  if (name === 'users') loadUsers();
  if (name === 'sessions') loadSessions();
  if (name === 'server') {
    state.lastChats = null;
    loadServer();
    state.serverTimer = setInterval(loadServer, 5000);
  }
}

function signedIn(csrf) {
  state.csrf = csrf;
  $('nav').hidden = false;
  loadDepartments().then(() => showPage('users'));
}

function signedOut() {
  state.csrf = null;
  $('nav').hidden = true;
  showPage('sign-in');
}

// ---- users

function departmentName(id) {
  const dept = state.departments.find((d) => d.id === id);
  return dept ? dept.full_name : (id ? String(id) : '—');
}

function fillDepartments(select, chosen) {
  select.replaceChildren(el('option', { value: '0' }, '(none)'));
  for (const dept of state.departments) {
    select.append(el('option', { value: String(dept.id), selected: dept.id === chosen },
                     dept.full_name));
  }
}

async function loadDepartments() {
  const data = await call('GET', '/api/v1/departments');
  state.departments = data.departments;
  fillDepartments($('new-dept'), 0);
}

async function loadUsers() {
  try {
    const search = $('search').value.trim();
    const query = search ? '?search=' + encodeURIComponent(search) : '';
    const data = await call('GET', '/api/v1/users' + query);
    const rows = data.users.map((user) => {
      const open = el('button', { type: 'button', 'data-account': user.account }, 'Open');
      open.addEventListener('click', () => openUser(user.account));
      return el('tr', { class: user.disabled ? 'disabled' : '' },
                el('td', {}, user.account), el('td', {}, user.name),
                el('td', {}, departmentName(user.dept_id)),
                el('td', { class: user.disabled ? 'state-disabled' : '' },
                   user.disabled ? 'disabled' : 'active'),
                el('td', {}, open));
    });
    $('users').tBodies[0].replaceChildren(...rows);
    $('user-count').textContent = data.total + (data.total === 1 ? ' user' : ' users');
  } catch (error) {
    show(error.message, 'error');
  }
}

async function openUser(account) {
  try {
    const user = await call('GET', '/api/v1/users/' + encodeURIComponent(account));
    state.selected = user;
    $('detail-account').textContent = user.account + (user.disabled ? ' (disabled)' : '');
    $('edit-name').value = user.name;
    $('edit-mobile').value = user.record.mobile || '';
    $('edit-email').value = user.record.email || '';
    $('edit-title').value = user.record.title || '';
    fillDepartments($('edit-dept'), user.dept_id);
    $('toggle-disabled').textContent = user.disabled ? 'Enable' : 'Disable';
    $('confirm-delete').hidden = true;
    $('user-detail').hidden = false;
  } catch (error) {
    show(error.message, 'error');
  }
}

async function change(method, path, body, done) {
  try {
    await call(method, path, body);
    show(done, 'ok');
    return true;
  } catch (error) {
    show(error.message, 'error');
    return false;
  }
}

function selectedPath(suffix) {
  return '/api/v1/users/' + encodeURIComponent(state.selected.account) + (suffix || '');
}

async function afterChange(reopen) {
  await loadUsers();
  if (reopen && state.selected) await openUser(state.selected.account);
}

function wireUsers() {
  $('search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    loadUsers();
  });
  $('create-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const account = $('new-account').value.trim();
    const body = {
      account,
      name: $('new-name').value.trim(),
      dept_id: Number($('new-dept').value),
      password: $('new-user-password').value,
    };
    if (await change('POST', '/api/v1/users', body, 'Created ' + account + '.')) {
      $('create-form').reset();
      await afterChange(false);
      await openUser(account);
    }
  });
  $('edit-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const body = {
      name: $('edit-name').value.trim(),
      dept_id: Number($('edit-dept').value),
      mobile: $('edit-mobile').value,
      email: $('edit-email').value,
      title: $('edit-title').value,
    };
    if (await change('PATCH', selectedPath(), body, 'Saved ' + state.selected.account + '.')) {
      await afterChange(true);
    }
  });
  $('toggle-disabled').addEventListener('click', async () => {
    const disable = !state.selected.disabled;
    const done = (disable ? 'Disabled ' : 'Enabled ') + state.selected.account + '.';
    if (await change('POST', selectedPath(disable ? '/disable' : '/enable'), undefined, done)) {
      await afterChange(true);
    }
  });
  $('password-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const password = $('new-password').value;
    const done = 'The password of ' + state.selected.account + ' was reset; its sessions ended.';
    if (await change('POST', selectedPath('/password'), { password }, done)) {
      $('new-password').value = '';
    }
  });
  $('delete-user').addEventListener('click', () => {
    $('confirm-account').textContent = state.selected.account;
    $('confirm-delete').hidden = false;
  });
  $('confirm-delete-no').addEventListener('click', () => { $('confirm-delete').hidden = true; });
  $('confirm-delete-yes').addEventListener('click', async () => {
    const account = state.selected.account;
    if (await change('DELETE', selectedPath(), undefined, 'Deleted ' + account + '.')) {
      state.selected = null;
      $('user-detail').hidden = true;
      await afterChange(false);
    }
  });
}

// ---- sessions

function when(ms) {
  return ms ? new Date(ms).toLocaleString() : '—';
}

async function loadSessions() {
  try {
    const data = await call('GET', '/api/v1/sessions');
    const rows = data.sessions.map((session) => {
      const kick = el('button', { type: 'button', class: 'danger',
                                  'data-kick': session.account }, 'Kick');
      kick.addEventListener('click', async () => {
        const done = 'Ended the sessions of ' + session.account + '.';
        if (await change('DELETE', '/api/v1/sessions/' + encodeURIComponent(session.account),
                         undefined, done)) {
          loadSessions();
        }
      });
      return el('tr', {}, el('td', {}, session.account), el('td', {}, session.node || '—'),
                el('td', {}, session.address), el('td', {}, when(session.login_time)),
                el('td', {}, session.client_type), el('td', {}, kick));
    });
    $('sessions').tBodies[0].replaceChildren(...rows);
    $('session-count').textContent = data.sessions.length + ' online' +
        (data.complete ? '' : ' (the cluster bus is out of reach: this node only)');
  } catch (error) {
    show(error.message, 'error');
  }
}

// ---- server

function duration(seconds) {
  const d = Math.floor(seconds / 86400);
  const h = Math.floor((seconds % 86400) / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return (d ? d + ' d ' : '') + (d || h ? h + ' h ' : '') + m + ' min ' + (seconds % 60) + ' s';
}

async function loadServer() {
  try {
    const data = await call('GET', '/api/v1/server');
    const now = Date.now();
    let rate = 'measuring…';
    if (state.lastChats) {
      const seconds = (now - state.lastChats.at) / 1000;
      rate = ((data.chats_received_total - state.lastChats.count) / seconds).toFixed(1);
    }
    state.lastChats = { count: data.chats_received_total, at: now };
    const items = [
      ['Version', data.version],
      ['Up for', duration(data.uptime_s)],
      ['Database', data.database],
      ['Node', data.node || '(alone, no cluster)'],
      ['Nodes', data.nodes.filter((n) => n).join(', ') || '—'],
      ['Sessions on this node', data.sessions_here],
      ['Chats per second', rate],
      ['Chats received since the start', data.chats_received_total],
    ];
    const list = $('server-status');
    list.replaceChildren();
    for (const [name, value] of items) list.append(el('dt', {}, name), el('dd', {}, value));
  } catch (error) {
    show(error.message, 'error');
  }
}

// ---- start

function wire() {
  $('sign-in-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const token = $('token').value;
    $('token').value = '';
    try {
      const data = await call('POST', '/session', { token });
      show('');
      signedIn(data.csrf);
    } catch (error) {
      show(error.message, 'error');
    }
  });
  $('sign-out').addEventListener('click', async () => {
    await call('DELETE', '/session').catch(() => {});
    show('Signed out.', 'ok');
    signedOut();
  });
  for (const button of document.querySelectorAll('nav button[data-page]')) {
    button.addEventListener('click', () => { show(''); showPage(button.dataset.page); });
  }
  $('refresh-sessions').addEventListener('click', loadSessions);
  wireUsers();
  // Still signed in from before a reload?
  call('GET', '/session').then((data) => signedIn(data.csrf)).catch(() => signedOut());
}

document.addEventListener('DOMContentLoaded', wire);
