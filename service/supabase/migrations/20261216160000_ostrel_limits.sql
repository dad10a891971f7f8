-- Limits that a public key calls for: anybody holding the app's publishable key can register devices,
-- upload and ask for pairing codes, so every one of those is bounded.
--
-- The numbers live in ostrel_private.limits, one row per limit, so that a deployment changes them
-- with an UPDATE and no new migration:
--   update ostrel_private.limits set value = 20000 where name = 'line_items';
--
-- Also: an upload that names no generation counts as generation 0, so it cannot slip past the refusal
-- after a clear; a line's revision counts that line's own changes; the manifest lists a bounded number
-- of deletions; invites are indexed by line and join_failures has a primary key.

create table ostrel_private.limits (
    name text primary key,
    value bigint not null check (value >= 0),
    meaning text not null
);
comment on table ostrel_private.limits is
    'The service''s limits, one row each; change a value with UPDATE.';
alter table ostrel_private.limits enable row level security;
revoke all on ostrel_private.limits from public, anon, authenticated, service_role;

insert into ostrel_private.limits (name, value, meaning) values
    ('line_items', 10000, 'items a line''s history holds at most'),
    ('line_bytes', 1000000000, 'bytes a line''s stored items take at most (jsonb size of each item)'),
    ('line_deleted', 10000, 'deletions a line remembers at most (the oldest are forgotten first)'),
    ('manifest_deleted', 1000, 'deletions listed in a manifest page at most (the latest)'),
    ('open_invites', 5, 'pairing codes of a line that are unused and unexpired at once'),
    ('join_failures_device', 5, 'failed joins of one device in ten minutes'),
    ('join_failures_code', 5, 'failed joins with one and the same code in ten minutes, from any device'),
    ('join_failures_address', 20, 'failed joins from one client address in ten minutes'),
    ('registrations_address', 30, 'new devices registered from one client address in an hour');

create function ostrel_private.limit_value(p_name text)
returns bigint
language sql
stable
set search_path = ''
as $$
    select l.value from ostrel_private.limits l where l.name = p_name
$$;

-- The client's address as the platform's edge reports it (cf-connecting-ip, which the edge sets and
-- a client cannot), or null when the request carries none (a call from inside, or another proxy).
create function ostrel_private.client_address()
returns inet
language plpgsql
stable
set search_path = ''
as $$
declare
    v text;
begin
    v := pg_catalog.current_setting('request.headers', true)::json ->> 'cf-connecting-ip';
    return pg_catalog.btrim(v)::inet;
exception when others then
    return null; -- no headers, or no address in them
end;
$$;

-- Per-line storage counters, kept by put, delete and clear under the line's lock.
alter table ostrel_private.items add column size bigint;
update ostrel_private.items set size = pg_catalog.pg_column_size(body);
alter table ostrel_private.items alter column size set not null;
alter table ostrel_private.lines add column item_count bigint not null default 0,
                                add column item_bytes bigint not null default 0;
update ostrel_private.lines l
   set item_count = s.n, item_bytes = s.bytes
  from (select i.line_id, pg_catalog.count(*) as n, pg_catalog.sum(i.size) as bytes
          from ostrel_private.items i group by i.line_id) s
 where s.line_id = l.id;

-- A line's revision counts that line's changes only. Existing lines go on from their number; a new
-- line starts from a fresh number of the sequence, so that a device moving to another line is not
-- told a number it saw before.
create or replace function ostrel_private.bump(p_line uuid)
returns void
language sql
set search_path = ''
as $$
    update ostrel_private.lines set revision = revision + 1 where id = p_line
$$;

-- Deletions keep the revision they were made at, for their order.
alter table ostrel_private.deleted_items add column revision bigint;
create index deleted_items_recent_idx on ostrel_private.deleted_items (line_id, deleted_at desc, id);

create index invites_line_idx on ostrel_private.invites (line_id);

alter table ostrel_private.join_failures add column id bigint generated always as identity primary key,
                                         add column code_hash bytea,
                                         add column address inet;
create index join_failures_code_idx on ostrel_private.join_failures (code_hash, failed_at);
create index join_failures_address_idx on ostrel_private.join_failures (address, failed_at);
create index join_failures_time_idx on ostrel_private.join_failures (failed_at);

create table ostrel_private.registrations (
    id bigint generated always as identity primary key,
    address inet not null,
    registered_at timestamptz not null default pg_catalog.clock_timestamp()
);
create index registrations_address_idx on ostrel_private.registrations (address, registered_at);
create index registrations_time_idx on ostrel_private.registrations (registered_at);
comment on table ostrel_private.registrations is
    'New devices per client address in the last hour, for the registration limit.';
alter table ostrel_private.registrations enable row level security;
revoke all on ostrel_private.registrations from public, anon, authenticated, service_role;

create or replace function ostrel_private.manifest(p_line ostrel_private.lines, p_data jsonb)
returns jsonb
language plpgsql
stable
set search_path = ''
as $$
declare
    v_after bigint := 0;
    v_id uuid;
    v_items jsonb;
    v_next uuid;
    v_deleted jsonb;
    v_result jsonb;
begin
    if p_data ? 'p_known_revision'
        and pg_catalog.jsonb_typeof(p_data -> 'p_known_revision') not in ('string', 'null') then
        perform ostrel_private.fail(400, 'p_known_revision must be a string.');
    end if;
    if p_data ? 'p_after' and pg_catalog.jsonb_typeof(p_data -> 'p_after') <> 'null' then
        v_id := ostrel_private.uuid_arg(p_data, 'p_after');
        select i.seq into v_after from ostrel_private.items i where i.line_id = p_line.id and i.id = v_id;
        if not found then
            select d.seq into v_after
              from ostrel_private.deleted_items d
             where d.line_id = p_line.id and d.id = v_id and d.seq is not null;
            if not found then
                perform ostrel_private.fail(404, 'The shared history changed while it was being read. Sync again.');
            end if;
        end if;
    end if;

    with page as (
        select i.id, i.seq, pg_catalog.row_number() over (order by i.seq) as n
          from ostrel_private.items i
         where i.line_id = p_line.id and i.seq > v_after
         order by i.seq
         limit 501
    )
    select coalesce(pg_catalog.jsonb_agg(
               pg_catalog.jsonb_build_object(
                   'id', pg_catalog.upper(page.id::text),
                   'receivedBy', coalesce((select pg_catalog.jsonb_agg(r.label order by r.seq)
                                             from ostrel_private.receipts r
                                            where r.line_id = p_line.id and r.item_id = page.id),
                                          '[]'::jsonb))
               order by page.seq) filter (where page.n <= 500), '[]'::jsonb),
           case when pg_catalog.count(*) > 500
                then (pg_catalog.array_agg(page.id order by page.seq) filter (where page.n = 500))[1] end
      into v_items, v_next
      from page;

    -- The latest deletions only, oldest first: a page stays small however much was deleted.
    select coalesce(pg_catalog.jsonb_agg(pg_catalog.upper(r.id::text) order by r.deleted_at, r.id), '[]'::jsonb)
      into v_deleted
      from (select d.id, d.deleted_at
              from ostrel_private.deleted_items d
             where d.line_id = p_line.id
             order by d.deleted_at desc, d.id desc
             limit ostrel_private.limit_value('manifest_deleted')) r;

    v_result := pg_catalog.jsonb_build_object(
        'generation', p_line.generation,
        'deleted', v_deleted,
        'revision', p_line.revision::text,
        'items', v_items,
        'enabled', p_line.enabled);
    if v_next is not null then
        v_result := v_result || pg_catalog.jsonb_build_object('next', pg_catalog.upper(v_next::text));
    end if;
    return v_result;
end;
$$;

-- The size of the item's JSON is checked by the caller, which knows the request's size.
create or replace function ostrel_private.put(p_line ostrel_private.lines, p_data jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
    v_item jsonb := p_data -> 'p_item';
    v_id uuid;
    v_generation jsonb := p_data -> 'generation';
    v_wanted numeric := 0;
    v_line ostrel_private.lines;
    v_size bigint;
    v_problem text;
begin
    if v_item is null or pg_catalog.jsonb_typeof(v_item) <> 'object' then
        perform ostrel_private.fail(400, 'p_item must be an item object.');
    end if;
    v_id := ostrel_private.uuid_arg(v_item, 'id');
    -- No generation is generation 0: an upload that does not say which history it was made for is
    -- refused after a clear like any other from before it.
    if v_generation is not null and pg_catalog.jsonb_typeof(v_generation) <> 'null' then
        if pg_catalog.jsonb_typeof(v_generation) <> 'number'
            or (v_generation #>> '{}')::numeric <> pg_catalog.trunc((v_generation #>> '{}')::numeric) then
            perform ostrel_private.fail(400, 'generation must be an integer.');
        end if;
        v_wanted := (v_generation #>> '{}')::numeric;
    end if;
    v_problem := ostrel_private.item_problem(v_item);
    if v_problem is not null then
        perform ostrel_private.fail(400, 'p_item is not an item: ' || v_problem);
    end if;
    v_size := pg_catalog.pg_column_size(v_item);

    -- Everything that costs time per byte is done above, before the line's lock: other uploads of
    -- the line wait only for the insert itself.
    -- Lock the line first: items then get their order numbers in commit order, so a reader paging
    -- through the history never skips one that commits late. The generation, the switch and the
    -- counters are read under the lock, so a clear or a pause that commits meanwhile is seen.
    select * into v_line from ostrel_private.lines l where l.id = p_line.id for update;
    if not v_line.enabled then
        perform ostrel_private.fail(423, 'Syncing is switched off for all devices.');
    end if;
    -- An item from before a clear must not come back into the new history.
    if v_wanted <> v_line.generation then
        perform ostrel_private.fail(409, 'The shared history was cleared on another device. Sync again.');
    end if;
    if exists (select 1 from ostrel_private.deleted_items d where d.line_id = p_line.id and d.id = v_id) then
        return null; -- deleted everywhere already; a late upload does not bring it back
    end if;
    if exists (select 1 from ostrel_private.items i where i.line_id = p_line.id and i.id = v_id) then
        return null; -- a repeated upload
    end if;
    if v_line.item_count + 1 > ostrel_private.limit_value('line_items') then
        perform ostrel_private.fail(413, pg_catalog.format(
            'The shared history is full (%s items). Delete items or clear the history to share more.',
            ostrel_private.limit_value('line_items')));
    end if;
    if v_line.item_bytes + v_size > ostrel_private.limit_value('line_bytes') then
        perform ostrel_private.fail(413, pg_catalog.format(
            'The shared history is full (%s MB). Delete items or clear the history to share more.',
            ostrel_private.limit_value('line_bytes') / 1000000));
    end if;
    insert into ostrel_private.items (line_id, id, body, size) values (p_line.id, v_id, v_item, v_size);
    update ostrel_private.lines
       set item_count = item_count + 1, item_bytes = item_bytes + v_size
     where id = p_line.id;
    perform ostrel_private.bump(p_line.id);
    return null;
end;
$$;

create or replace function ostrel_private.join_line(p_device ostrel_private.devices, p_data jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
    v_code jsonb := p_data -> 'code';
    v_hash bytea;
    v_address inet := ostrel_private.client_address();
    v_invite ostrel_private.invites;
    v_since timestamptz := pg_catalog.clock_timestamp() - interval '10 minutes';
begin
    if v_code is null or pg_catalog.jsonb_typeof(v_code) <> 'string' then
        perform ostrel_private.fail(400, 'code must be a string.');
    end if;
    v_hash := ostrel_private.token_hash(pg_catalog.upper(v_code #>> '{}'));
    delete from ostrel_private.join_failures f where f.failed_at <= v_since;
    -- Guessing is bounded three ways: per device, per code tried (however many devices try it) and
    -- per client address (however many devices it registers).
    if (select pg_catalog.count(*) from ostrel_private.join_failures f
         where f.device_id = p_device.id and f.failed_at > v_since)
           >= ostrel_private.limit_value('join_failures_device')
        or (select pg_catalog.count(*) from ostrel_private.join_failures f
             where f.code_hash = v_hash and f.failed_at > v_since)
           >= ostrel_private.limit_value('join_failures_code')
        or (v_address is not null
            and (select pg_catalog.count(*) from ostrel_private.join_failures f
                  where f.address = v_address and f.failed_at > v_since)
                >= ostrel_private.limit_value('join_failures_address')) then
        perform ostrel_private.fail(429, 'Too many pairing attempts. Wait ten minutes and try again.');
    end if;

    -- Both lines are locked first, in id order, as every other change of a line does: a reset or the
    -- last disconnect of the code's line then either finishes before (the code is gone with its line)
    -- or waits until this device is on the line (and is revoked with it).
    perform 1 from ostrel_private.lines l
     where l.id in (p_device.line_id,
                    (select i.line_id from ostrel_private.invites i where i.code_hash = v_hash))
     order by l.id
       for update;
    if not exists (select 1 from ostrel_private.devices d
                    where d.id = p_device.id and d.line_id = p_device.line_id) then
        perform ostrel_private.fail(409, 'This device changed line meanwhile. Try again.');
    end if;
    select * into v_invite
      from ostrel_private.invites i
     where i.code_hash = v_hash
       and i.used_at is null
       for update;
    if not found then
        insert into ostrel_private.join_failures (device_id, code_hash, address)
        values (p_device.id, v_hash, v_address);
        return ostrel_private.refuse(404, 'This pairing code is not valid. Create a new code and try again.');
    end if;
    if v_invite.expires_at <= pg_catalog.clock_timestamp() then
        insert into ostrel_private.join_failures (device_id, code_hash, address)
        values (p_device.id, v_hash, v_address);
        return ostrel_private.refuse(410, 'This pairing code has expired. Create a new code and try again.');
    end if;

    update ostrel_private.invites set used_at = pg_catalog.clock_timestamp()
     where code_hash = v_invite.code_hash;
    if v_invite.line_id <> p_device.line_id then
        update ostrel_private.devices set line_id = v_invite.line_id where id = p_device.id;
        perform ostrel_private.drop_line_if_empty(p_device.line_id);
        perform ostrel_private.bump(v_invite.line_id);
    end if;
    return pg_catalog.jsonb_build_object('joined', true);
end;
$$;

-- What run_action did before, with the open codes of a line capped, and deletions and clears keeping
-- the line's counters.
create or replace function ostrel_private.run_action(p_token text, p_action text, p_data jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
    v_device ostrel_private.devices;
    v_line ostrel_private.lines;
    v_id uuid;
    v_code text;
    v_enabled jsonb;
    v_size bigint;
    v_keep bigint;
begin
    if ostrel_private.is_token(p_token) then
        select * into v_device from ostrel_private.devices d
         where d.token_hash = ostrel_private.token_hash(p_token);
    end if;
    if v_device.id is null then
        perform ostrel_private.fail(401, 'This device is not connected to a line. Pair it again.');
    end if;
    select * into v_line from ostrel_private.lines l where l.id = v_device.line_id;

    if p_data is null or pg_catalog.jsonb_typeof(p_data) = 'null' then
        p_data := '{}'::jsonb;
    elsif pg_catalog.jsonb_typeof(p_data) <> 'object' then
        perform ostrel_private.fail(400, 'p_data must be a JSON object.');
    end if;

    if p_action in ('ostrel_put', 'ostrel_fetch_item', 'ostrel_ack') and not v_line.enabled then
        perform ostrel_private.fail(423, 'Syncing is switched off for all devices.');
    end if;

    case p_action
    when 'ostrel_manifest' then
        return ostrel_private.manifest(v_line, p_data);
    when 'ostrel_put' then
        return ostrel_private.put(v_line, p_data);
    when 'ostrel_fetch_item' then
        v_id := ostrel_private.uuid_arg(p_data, 'p_id');
        return coalesce((select pg_catalog.jsonb_build_array(i.body) from ostrel_private.items i
                          where i.line_id = v_line.id and i.id = v_id), '[]'::jsonb);
    when 'ostrel_ack' then
        return ostrel_private.ack(v_line, p_data);
    when 'ostrel_set_sync_enabled' then
        v_enabled := p_data -> 'p_enabled';
        if v_enabled is null or pg_catalog.jsonb_typeof(v_enabled) <> 'boolean' then
            perform ostrel_private.fail(400, 'p_enabled must be true or false.');
        end if;
        if v_line.enabled is distinct from (v_enabled #>> '{}')::boolean then
            update ostrel_private.lines set enabled = (v_enabled #>> '{}')::boolean where id = v_line.id;
            perform ostrel_private.bump(v_line.id);
        end if;
        return v_enabled;
    when 'devices' then
        return (select coalesce(pg_catalog.jsonb_agg(pg_catalog.jsonb_build_object(
                        'id', pg_catalog.upper(d.id::text), 'name', d.name, 'current', d.id = v_device.id)
                        order by d.created_at, d.id), '[]'::jsonb)
                  from ostrel_private.devices d where d.line_id = v_line.id);
    when 'invite' then
        perform 1 from ostrel_private.lines l where l.id = v_line.id for update;
        delete from ostrel_private.invites i
         where i.line_id = v_line.id and i.expires_at < pg_catalog.now() - interval '1 day';
        if (select pg_catalog.count(*) from ostrel_private.invites i
             where i.line_id = v_line.id and i.used_at is null
               and i.expires_at > pg_catalog.clock_timestamp())
           >= ostrel_private.limit_value('open_invites') then
            perform ostrel_private.fail(429, pg_catalog.format(
                'This line already has %s unused pairing codes. Use one of them, or wait five minutes.',
                ostrel_private.limit_value('open_invites')));
        end if;
        loop
            v_code := ostrel_private.new_code();
            insert into ostrel_private.invites (code_hash, line_id, expires_at)
            values (ostrel_private.token_hash(v_code), v_line.id, pg_catalog.clock_timestamp() + interval '5 minutes')
            on conflict do nothing;
            exit when found;
        end loop;
        return pg_catalog.jsonb_build_object('code', v_code);
    when 'join' then
        return ostrel_private.join_line(v_device, p_data);
    when 'delete' then
        v_id := ostrel_private.uuid_arg(p_data, 'id');
        perform 1 from ostrel_private.lines l where l.id = v_line.id for update;
        perform ostrel_private.bump(v_line.id);
        insert into ostrel_private.deleted_items (line_id, id, seq, revision)
        select v_line.id, v_id,
               (select i.seq from ostrel_private.items i where i.line_id = v_line.id and i.id = v_id),
               (select l.revision from ostrel_private.lines l where l.id = v_line.id)
        on conflict do nothing;
        delete from ostrel_private.items i where i.line_id = v_line.id and i.id = v_id
        returning i.size into v_size;
        if v_size is not null then
            update ostrel_private.lines
               set item_count = item_count - 1, item_bytes = item_bytes - v_size
             where id = v_line.id;
        end if;
        -- Deletions remembered are bounded too: the oldest are forgotten first.
        v_keep := ostrel_private.limit_value('line_deleted');
        delete from ostrel_private.deleted_items d
         where d.line_id = v_line.id
           and (d.deleted_at, d.id) < (select o.deleted_at, o.id from ostrel_private.deleted_items o
                                         where o.line_id = v_line.id
                                         order by o.deleted_at desc, o.id desc
                                        offset v_keep - 1 limit 1);
        return pg_catalog.jsonb_build_object('deleted', true);
    when 'disconnect' then
        v_id := ostrel_private.uuid_arg(p_data, 'id');
        perform ostrel_private.lock_own_line(v_device);
        insert into ostrel_private.revoked_tokens (token_hash)
        select d.token_hash from ostrel_private.devices d where d.id = v_id and d.line_id = v_line.id
        on conflict do nothing;
        delete from ostrel_private.devices d where d.id = v_id and d.line_id = v_line.id;
        if not found then
            perform ostrel_private.fail(404, 'That device is not connected to this line.');
        end if;
        perform ostrel_private.bump(v_line.id);
        perform ostrel_private.drop_line_if_empty(v_line.id);
        return pg_catalog.jsonb_build_object('disconnected', true);
    when 'clear' then
        perform 1 from ostrel_private.lines l where l.id = v_line.id for update;
        delete from ostrel_private.items i where i.line_id = v_line.id;
        delete from ostrel_private.deleted_items d where d.line_id = v_line.id;
        update ostrel_private.lines
           set generation = generation + 1, item_count = 0, item_bytes = 0
         where id = v_line.id;
        perform ostrel_private.bump(v_line.id);
        return pg_catalog.jsonb_build_object('cleared', true);
    when 'reset' then
        perform ostrel_private.lock_own_line(v_device);
        insert into ostrel_private.revoked_tokens (token_hash)
        select d.token_hash from ostrel_private.devices d where d.line_id = v_line.id
        on conflict do nothing;
        delete from ostrel_private.lines l where l.id = v_line.id;
        return pg_catalog.jsonb_build_object('reset', true);
    else
        perform ostrel_private.fail(400, 'Unknown action.');
    end case;
    return null;
end;
$$;

revoke all on all functions in schema ostrel_private from public, anon, authenticated, service_role;

-- Registration, now throttled per client address where the platform passes one.
create or replace function public.ostrel_public_create(p_token text, p_name text)
returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
    v_hash bytea;
    v_name text := pg_catalog.btrim(p_name);
    v_line uuid;
    v_device ostrel_private.devices;
    v_address inet := ostrel_private.client_address();
begin
    if not ostrel_private.is_token(p_token) then
        perform ostrel_private.fail(400, 'The device token must be 64 lower-case hexadecimal characters.');
    end if;
    if v_name is null or pg_catalog.length(v_name) not between 1 and 100 then
        perform ostrel_private.fail(400, 'The device name must be 1 to 100 characters.');
    end if;
    v_hash := ostrel_private.token_hash(p_token);
    if exists (select 1 from ostrel_private.revoked_tokens r where r.token_hash = v_hash) then
        perform ostrel_private.fail(401, 'This device was disconnected. Start afresh to pair again.');
    end if;

    select * into v_device from ostrel_private.devices d where d.token_hash = v_hash;
    if not found then
        -- Only a new device counts; a retried registration answers the same device for free.
        if v_address is not null then
            -- One address at a time, so that concurrent registrations cannot all pass the count.
            perform pg_catalog.pg_advisory_xact_lock(pg_catalog.hashtext('ostrel-registration ' || v_address::text));
            delete from ostrel_private.registrations r
             where r.registered_at <= pg_catalog.clock_timestamp() - interval '1 hour';
            if (select pg_catalog.count(*) from ostrel_private.registrations r where r.address = v_address)
               >= ostrel_private.limit_value('registrations_address') then
                perform ostrel_private.fail(429,
                    'Too many new devices from this network. Wait an hour and try again.');
            end if;
            insert into ostrel_private.registrations (address) values (v_address);
        end if;
        insert into ostrel_private.lines default values returning id into v_line;
        insert into ostrel_private.devices (line_id, token_hash, name)
        values (v_line, v_hash, v_name)
        on conflict (token_hash) do nothing
        returning * into v_device;
        if v_device.id is null then
            -- The same token registered concurrently: answer that registration.
            delete from ostrel_private.lines where id = v_line;
            select * into v_device from ostrel_private.devices d where d.token_hash = v_hash;
        end if;
    end if;
    return pg_catalog.jsonb_build_object('id', pg_catalog.upper(v_device.id::text), 'name', v_device.name);
end;
$$;

revoke all on function public.ostrel_public_create(text, text) from public, anon, authenticated;
grant execute on function public.ostrel_public_create(text, text) to anon, service_role;

notify pgrst, 'reload schema';
