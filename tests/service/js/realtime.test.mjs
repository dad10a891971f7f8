// The line's broadcasts as the platform's own realtime client receives them: supabase-js subscribes to
// the topic a device reads from its manifest, through the local gateway's websocket, and hears the
// `changed` that a put (and an `ostrel send` of the command-line program OSTREL_CLI names, from a device
// folder of its own) causes. Needs the same environment as contract.test.mjs.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomUUID } from 'node:crypto';
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import WebSocket from 'ws';
import { createClient } from '@supabase/supabase-js';

const url = process.env.OSTREL_SERVICE_URL;
const key = process.env.OSTREL_PUBLISHABLE_KEY;
if (!url || !key) {
  console.error('OSTREL_SERVICE_URL and OSTREL_PUBLISHABLE_KEY must be set: eval "$(scripts/service env)"');
  process.exit(2);
}

// Node before 22 has no WebSocket of its own: the client is handed the `ws` package, as its
// documentation says for Node.
const supabase = createClient(url, key, {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  realtime: { transport: WebSocket },
});
after(() => supabase.removeAllChannels());

const call = (device, action, data = {}) =>
  supabase.rpc('ostrel_public', { p_token: device.token, p_action: action, p_data: data });

async function register(name) {
  const token = randomBytes(32).toString('hex');
  const r = await supabase.rpc('ostrel_public_create', { p_token: token, p_name: name });
  assert.equal(r.error, null, JSON.stringify(r.error));
  return { token, id: r.data.id };
}

async function topicOf(device) {
  const m = await call(device, 'ostrel_manifest');
  assert.equal(m.error, null, JSON.stringify(m.error));
  assert.match(m.data.realtimeTopic, /^ostrel-[A-Za-z0-9_-]{43}$/);
  return m.data;
}

// Subscribes to the topic; resolves once the join is answered. `received` holds every payload heard.
function subscribe(topic) {
  const received = [];
  const waiters = [];
  const channel = supabase.channel(topic).on('broadcast', { event: 'changed' }, (message) => {
    received.push(message.payload);
    for (const w of waiters.splice(0)) w();
  });
  const joined = new Promise((resolve, reject) => {
    channel.subscribe((status, error) => {
      if (status === 'SUBSCRIBED') resolve();
      else if (status !== 'CLOSED') reject(new Error(`${status}: ${error}`));
    });
  });
  // Waits until a payload satisfies `wanted`, or fails after `ms`.
  const until = (wanted, ms = 10000) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no matching broadcast; heard ${JSON.stringify(received)}`)), ms);
      const look = () => {
        const hit = received.find(wanted);
        if (hit) {
          clearTimeout(timer);
          resolve(hit);
        } else waiters.push(look);
      };
      look();
    });
  return { channel, joined, received, until };
}

test('a put is broadcast to a supabase-js subscriber of the line topic, with only the revision', async () => {
  const d = await register('Node');
  const before = await topicOf(d);
  const sub = subscribe(before.realtimeTopic);
  await sub.joined;
  const id = randomUUID().toUpperCase();
  const put = await call(d, 'ostrel_put', {
    p_item: { id, text: 'pushed', created: 1, device: 'Node', uploaded: false, receivedBy: [] },
    generation: 0,
  });
  assert.equal(put.error, null, JSON.stringify(put.error));
  const after = await topicOf(d);
  const heard = await sub.until((p) => p.revision === after.revision);
  assert.deepEqual(heard, { revision: after.revision });
  assert.notEqual(after.revision, before.revision);
  await sub.channel.unsubscribe();
});

test('a subscriber of another topic hears nothing of the line', async () => {
  const d = await register('Node');
  const stranger = subscribe(`ostrel-${randomBytes(32).toString('base64url')}`);
  await stranger.joined;
  const own = subscribe((await topicOf(d)).realtimeTopic);
  await own.joined;
  await call(d, 'ostrel_set_sync_enabled', { p_enabled: false });
  await own.until(() => true);
  assert.deepEqual(stranger.received, []);
  await stranger.channel.unsubscribe();
  await own.channel.unsubscribe();
});

const cli = process.env.OSTREL_CLI;
test('an `ostrel send` on a paired device reaches a supabase-js subscriber', async () => {
  assert.ok(cli, 'OSTREL_CLI must name the ostrel program (the test command sets it)');
  const run = promisify(execFile);
  const folder = mkdtempSync(join(tmpdir(), 'ostrel-js-realtime-'));
  try {
    const env = {
      ...process.env,
      OSTREL_GROUP_CONTAINER: folder,
      XDG_CONFIG_HOME: join(folder, 'config'),
      OSTREL_DEVICE_LABEL: 'Command line',
    };
    const a = await register('Node');
    const invite = await call(a, 'invite');
    assert.equal(invite.error, null, JSON.stringify(invite.error));
    await run(cli, ['join', invite.data.code, '--yes'], { env });
    const line = await topicOf(a);
    const sub = subscribe(line.realtimeTopic);
    await sub.joined;
    const sent = await run(cli, ['send', 'from the command line'], { env });
    const itemId = sent.stdout.trim();
    assert.match(itemId, /^[0-9A-F-]{36}$/i);
    const now = await topicOf(a);
    assert.ok(now.items.some((i) => i.id === itemId.toUpperCase()), JSON.stringify(now.items));
    const heard = await sub.until((p) => BigInt(p.revision) >= BigInt(now.revision));
    assert.deepEqual(Object.keys(heard), ['revision']);
    await sub.channel.unsubscribe();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
