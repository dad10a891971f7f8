// The service's calls made with the platform's own JavaScript client, through the local HTTPS gateway,
// exactly as a JavaScript program would make them: supabase.rpc(...) with the publishable key.
// Needs OSTREL_SERVICE_URL and OSTREL_PUBLISHABLE_KEY; the local CA comes in through NODE_EXTRA_CA_CERTS.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomUUID } from 'node:crypto';
import { createClient } from '@supabase/supabase-js';

const url = process.env.OSTREL_SERVICE_URL;
const key = process.env.OSTREL_PUBLISHABLE_KEY;
if (!url || !key) {
  console.error('OSTREL_SERVICE_URL and OSTREL_PUBLISHABLE_KEY must be set: eval "$(scripts/service env)"');
  process.exit(2);
}

const supabase = createClient(url, key, {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
});

const newToken = () => randomBytes(32).toString('hex');
const newId = () => randomUUID().toUpperCase();

function item(id, text) {
  return { id, text, created: 787654321.25, device: 'Node', uploaded: false, receivedBy: [] };
}

async function register(name = 'Node') {
  const token = newToken();
  const r = await supabase.rpc('ostrel_public_create', { p_token: token, p_name: name });
  assert.equal(r.error, null, JSON.stringify(r.error));
  assert.equal(r.status, 200);
  return { token, id: r.data.id };
}

const call = (device, action, data = {}) =>
  supabase.rpc('ostrel_public', { p_token: device.token, p_action: action, p_data: data });

// A refusal as the client library reports it: the REST layer's error object and the HTTP status.
function assertRefused(r, status, code) {
  assert.equal(r.status, status, JSON.stringify(r));
  assert.equal(r.data, null);
  assert.equal(r.error.code, code);
  assert.equal(typeof r.error.message, 'string');
  assert.ok(r.error.message.length > 0);
  assert.ok('details' in r.error && 'hint' in r.error, JSON.stringify(r.error));
}

test('register answers the device and a retry answers the same device', async () => {
  const token = newToken();
  const first = await supabase.rpc('ostrel_public_create', { p_token: token, p_name: 'Node' });
  assert.equal(first.status, 200);
  assert.match(first.data.id, /^[0-9A-F-]{36}$/);
  assert.equal(first.data.name, 'Node');
  const again = await supabase.rpc('ostrel_public_create', { p_token: token, p_name: 'Node' });
  assert.equal(again.data.id, first.data.id);
  const devices = await call({ token }, 'devices');
  assert.deepEqual(devices.data, [{ id: first.data.id, name: 'Node', current: true }]);
});

test('put, manifest, get and delete round-trip an item', async () => {
  const d = await register();
  const id = newId();
  const sent = { ...item(id, 'café 🙂 "quoted"'), richText: 'e1xydGYxfQ==' };
  const put = await call(d, 'ostrel_put', { p_item: sent, generation: 0 });
  assert.equal(put.error, null, JSON.stringify(put.error));
  assert.equal(put.status, 200);
  assert.equal(put.data, null);

  const manifest = await call(d, 'ostrel_manifest');
  assert.equal(manifest.status, 200);
  assert.deepEqual(manifest.data.items, [{ id, receivedBy: [] }]);
  assert.equal(manifest.data.generation, 0);
  assert.equal(manifest.data.enabled, true);
  assert.deepEqual(manifest.data.deleted, []);

  const fetched = await call(d, 'ostrel_fetch_item', { p_id: id.toLowerCase() });
  assert.equal(fetched.status, 200);
  assert.deepEqual(fetched.data, [sent]);

  const deleted = await call(d, 'delete', { id });
  assert.deepEqual(deleted.data, { deleted: true });
  const after = await call(d, 'ostrel_manifest');
  assert.deepEqual(after.data.items, []);
  assert.deepEqual(after.data.deleted, [id]);
  assert.deepEqual((await call(d, 'ostrel_fetch_item', { p_id: id })).data, []);
});

test('a result carries the count the client asks for', async () => {
  const d = await register();
  const r = await supabase.rpc(
    'ostrel_public',
    { p_token: d.token, p_action: 'devices', p_data: {} },
    { count: 'exact' },
  );
  assert.equal(r.status, 200);
  assert.equal(r.count, 1);
});

test('pairing: a join with a code nobody made is refused, a fresh code joins', async () => {
  const host = await register('Host');
  const guest = await register('Guest');
  // A code nobody made, fresh each run: failures are also limited per code.
  const alphabet = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
  const wrong = Array.from(randomBytes(10), (b) => alphabet[b & 31]).join('');
  const refused = await call(guest, 'join', { code: wrong });
  assertRefused(refused, 404, 'PT404');
  assert.match(refused.error.message, /pairing code/);

  const invite = await call(host, 'invite');
  assert.match(invite.data.code, /^[A-Z2-9]{10}$/);
  const joined = await call(guest, 'join', { code: invite.data.code.toLowerCase() });
  assert.deepEqual(joined.data, { joined: true });
  const devices = await call(host, 'devices');
  assert.deepEqual(devices.data.map((x) => x.name).sort(), ['Guest', 'Host']);
  // The code was good for one join.
  const third = await register('Third');
  assertRefused(await call(third, 'join', { code: invite.data.code }), 404, 'PT404');
});

test('refusals reach the client as errors with status and code', async () => {
  assertRefused(await call({ token: newToken() }, 'ostrel_manifest'), 401, 'PT401');
  assertRefused(
    await supabase.rpc('ostrel_public_create', { p_token: 'short', p_name: 'Node' }),
    400,
    'PT400',
  );
  const d = await register();
  assertRefused(await call(d, 'no_such_action'), 400, 'PT400');
  assertRefused(await call(d, 'ostrel_put', { p_item: { id: newId(), text: 5 }, generation: 0 }), 400, 'PT400');
  // Arguments the function does not take.
  const missing = await supabase.rpc('ostrel_public', { p_token: d.token });
  assertRefused(missing, 404, 'PT404');
  assert.match(missing.error.message, /p_token, p_action and p_data/);
  // A function that does not exist: the REST layer's own error.
  assertRefused(await supabase.rpc('ostrel_nothing', { p_token: d.token }), 404, 'PGRST202');
});

test('a wrong key or a bad bearer token is refused before the database', async () => {
  const wrongKey = createClient(url, key + 'x', { auth: { persistSession: false, autoRefreshToken: false } });
  const r = await wrongKey.rpc('ostrel_public_create', { p_token: newToken(), p_name: 'Node' });
  assert.equal(r.status, 401);
  assert.equal(r.data, null);
  assert.ok(r.error.message.length > 0);

  const badBearer = createClient(url, key, {
    auth: { persistSession: false, autoRefreshToken: false },
    global: { headers: { Authorization: 'Bearer not-a-token' } },
  });
  const b = await badBearer.rpc('ostrel_public_create', { p_token: newToken(), p_name: 'Node' });
  assertRefused(b, 401, 'PGRST301');
});

test('another schema is refused as the REST layer refuses it', async () => {
  const r = await supabase
    .schema('ostrel_private')
    .rpc('ostrel_public_create', { p_token: newToken(), p_name: 'Node' });
  assertRefused(r, 406, 'PGRST106');
});
