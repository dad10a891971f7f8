-- Ostrel: one private line between a person's own devices.
--
-- Everything the apps need goes through two functions in `public`, which is the only schema the API
-- exposes: ostrel_public_create (registration) and ostrel_public (every other call, by p_action).
-- The data lives in the schema ostrel_private, which the API does not expose, with row-level
-- security on and no grants: only the two SECURITY DEFINER functions reach it.
--
-- Errors are raised with SQLSTATE 'PTxyz', which the HTTP front turns into status xyz with the
-- message. A refusal that must be remembered (a failed join is counted) sets response.status and
-- returns the error object instead, because a RAISE would roll the count back.
--
-- Requires the roles anon, authenticated and service_role, which every Supabase project has.

create schema if not exists ostrel_private;
revoke all on schema ostrel_private from public, anon, authenticated, service_role;

-- Every change of a line's shared history takes a new number from here; the manifest's `revision`
-- is that number, so it never repeats, not even across lines that were reset.
create sequence ostrel_private.revision_seq;

create table ostrel_private.lines (
    id uuid primary key default pg_catalog.gen_random_uuid(),
    generation bigint not null default 0,
    revision bigint not null default pg_catalog.nextval('ostrel_private.revision_seq'),
    enabled boolean not null default true,
    created_at timestamptz not null default pg_catalog.now()
);
comment on table ostrel_private.lines is
    'One line: a group of paired devices sharing a history. generation changes when the history is '
    'cleared; revision changes with every change; enabled is the switch that pauses all devices.';

create table ostrel_private.devices (
    id uuid primary key default pg_catalog.gen_random_uuid(),
    line_id uuid not null references ostrel_private.lines (id) on delete cascade,
    token_hash bytea not null unique,
    name text not null,
    created_at timestamptz not null default pg_catalog.clock_timestamp()
);
create index devices_line_idx on ostrel_private.devices (line_id);
comment on table ostrel_private.devices is
    'Registered devices. Only the SHA-256 of a device token is kept.';

create table ostrel_private.revoked_tokens (
    token_hash bytea primary key,
    revoked_at timestamptz not null default pg_catalog.now()
);
comment on table ostrel_private.revoked_tokens is
    'Hashes of tokens that were disconnected or reset: never accepted again, not even to register.';

create table ostrel_private.items (
    line_id uuid not null references ostrel_private.lines (id) on delete cascade,
    id uuid not null,
    seq bigint generated always as identity,
    body jsonb not null,
    created_at timestamptz not null default pg_catalog.now(),
    primary key (line_id, id)
);
create unique index items_order_idx on ostrel_private.items (line_id, seq);
comment on table ostrel_private.items is
    'Items of the shared history as the devices sent them (body), in upload order (seq).';

create table ostrel_private.receipts (
    line_id uuid not null,
    item_id uuid not null,
    label text not null,
    seq bigint generated always as identity,
    primary key (line_id, item_id, label),
    foreign key (line_id, item_id) references ostrel_private.items (line_id, id) on delete cascade
);
comment on table ostrel_private.receipts is
    'Which device labels acknowledged which item, in acknowledgement order (seq).';

create table ostrel_private.deleted_items (
    line_id uuid not null references ostrel_private.lines (id) on delete cascade,
    id uuid not null,
    seq bigint,
    deleted_at timestamptz not null default pg_catalog.clock_timestamp(),
    primary key (line_id, id)
);
comment on table ostrel_private.deleted_items is
    'Ids deleted from the current generation of a line''s history; seq keeps a page position valid.';

create table ostrel_private.invites (
    code_hash bytea primary key,
    line_id uuid not null references ostrel_private.lines (id) on delete cascade,
    expires_at timestamptz not null,
    used_at timestamptz
);
comment on table ostrel_private.invites is
    'Pairing codes (SHA-256 of the upper-case code), single use, valid five minutes.';

create table ostrel_private.join_failures (
    device_id uuid not null references ostrel_private.devices (id) on delete cascade,
    failed_at timestamptz not null default pg_catalog.clock_timestamp()
);
create index join_failures_device_idx on ostrel_private.join_failures (device_id, failed_at);
comment on table ostrel_private.join_failures is
    'Failed joins, for the limit of five per device in ten minutes.';

alter table ostrel_private.lines enable row level security;
alter table ostrel_private.devices enable row level security;
alter table ostrel_private.revoked_tokens enable row level security;
alter table ostrel_private.items enable row level security;
alter table ostrel_private.receipts enable row level security;
alter table ostrel_private.deleted_items enable row level security;
alter table ostrel_private.invites enable row level security;
alter table ostrel_private.join_failures enable row level security;

revoke all on all tables in schema ostrel_private from public, anon, authenticated, service_role;
revoke all on all sequences in schema ostrel_private from public, anon, authenticated, service_role;

-- Helpers. They run inside the two definer functions only; nobody else may execute them.

create function ostrel_private.fail(p_status integer, p_message text)
returns void
language plpgsql
set search_path = ''
as $$
begin
    raise exception using errcode = 'PT' || p_status::text, message = p_message;
end;
$$;

create function ostrel_private.token_hash(p_token text)
returns bytea
language sql
immutable
set search_path = ''
as $$
    select pg_catalog.sha256(pg_catalog.convert_to(p_token, 'UTF8'))
$$;

create function ostrel_private.is_token(p_token text)
returns boolean
language sql
immutable
set search_path = ''
as $$
    select p_token is not null and p_token operator(pg_catalog.~) '^[0-9a-f]{64}$'
$$;

-- A UUID argument taken from p_data, in either letter case; anything else is a clear 400.
create function ostrel_private.uuid_arg(p_data jsonb, p_key text)
returns uuid
language plpgsql
set search_path = ''
as $$
declare
    v jsonb := p_data -> p_key;
begin
    if v is null or pg_catalog.jsonb_typeof(v) <> 'string'
        or not (v #>> '{}') operator(pg_catalog.~)
            '^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$' then
        perform ostrel_private.fail(400, p_key || ' must be an id: a UUID string.');
    end if;
    return (v #>> '{}')::uuid;
end;
$$;

create function ostrel_private.bump(p_line uuid)
returns void
language sql
set search_path = ''
as $$
    update ostrel_private.lines
       set revision = pg_catalog.nextval('ostrel_private.revision_seq')
     where id = p_line
$$;

-- Removes a line once no device is left on it, so nothing stays behind that nobody can reach.
create function ostrel_private.drop_line_if_empty(p_line uuid)
returns void
language sql
set search_path = ''
as $$
    delete from ostrel_private.lines l
     where l.id = p_line
       and not exists (select 1 from ostrel_private.devices d where d.line_id = p_line)
$$;

-- Ten characters from a 32-letter alphabet without 0/O and 1/I: 50 bits from the server's strong
-- random source (gen_random_uuid uses it). Bytes 6 and 8 of a version-4 UUID carry fixed bits, so
-- they are skipped.
create function ostrel_private.new_code()
returns text
language plpgsql
volatile
set search_path = ''
as $$
declare
    alphabet constant text := 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
    raw bytea := pg_catalog.uuid_send(pg_catalog.gen_random_uuid());
    picks constant integer[] := array[0, 1, 2, 3, 4, 5, 7, 9, 10, 11];
    code text := '';
    i integer;
begin
    foreach i in array picks loop
        code := code || pg_catalog.substr(alphabet, (pg_catalog.get_byte(raw, i) operator(pg_catalog.&) 31) + 1, 1);
    end loop;
    return code;
end;
$$;

create function ostrel_private.manifest(p_line ostrel_private.lines, p_data jsonb)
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

    select coalesce(pg_catalog.jsonb_agg(pg_catalog.upper(d.id::text) order by d.deleted_at, d.id), '[]'::jsonb)
      into v_deleted
      from ostrel_private.deleted_items d
     where d.line_id = p_line.id;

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

create function ostrel_private.put(p_line ostrel_private.lines, p_data jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
    v_item jsonb := p_data -> 'p_item';
    v_id uuid;
    v_generation jsonb := p_data -> 'generation';
    v_count integer;
    v_current bigint;
    v_enabled boolean;
begin
    if v_item is null or pg_catalog.jsonb_typeof(v_item) <> 'object' then
        perform ostrel_private.fail(400, 'p_item must be an item object.');
    end if;
    v_id := ostrel_private.uuid_arg(v_item, 'id');
    if v_generation is not null and pg_catalog.jsonb_typeof(v_generation) <> 'null' then
        if pg_catalog.jsonb_typeof(v_generation) <> 'number'
            or (v_generation #>> '{}')::numeric <> pg_catalog.trunc((v_generation #>> '{}')::numeric) then
            perform ostrel_private.fail(400, 'generation must be an integer.');
        end if;
    end if;
    if pg_catalog.octet_length(v_item::text) > 48000000 then
        perform ostrel_private.fail(413, 'This item is larger than 48 MB and cannot be shared.');
    end if;

    -- Lock the line first: items then get their order numbers in commit order, so a reader paging
    -- through the history never skips one that commits late. The generation and the switch are read
    -- under the lock, so a clear or a pause that commits meanwhile is seen.
    select l.generation, l.enabled into v_current, v_enabled
      from ostrel_private.lines l where l.id = p_line.id for update;
    if not v_enabled then
        perform ostrel_private.fail(423, 'Syncing is switched off for all devices.');
    end if;
    -- An item from before a clear must not come back into the new history.
    if v_generation is not null and pg_catalog.jsonb_typeof(v_generation) <> 'null'
        and (v_generation #>> '{}')::numeric <> v_current then
        perform ostrel_private.fail(409, 'The shared history was cleared on another device. Sync again.');
    end if;
    if exists (select 1 from ostrel_private.deleted_items d where d.line_id = p_line.id and d.id = v_id) then
        return null; -- deleted everywhere already; a late upload does not bring it back
    end if;
    insert into ostrel_private.items (line_id, id, body)
    values (p_line.id, v_id, v_item)
    on conflict (line_id, id) do nothing;
    get diagnostics v_count = row_count;
    if v_count > 0 then
        perform ostrel_private.bump(p_line.id);
    end if;
    return null;
end;
$$;

create function ostrel_private.ack(p_line ostrel_private.lines, p_data jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
    v_id uuid := ostrel_private.uuid_arg(p_data, 'p_id');
    v_label jsonb := p_data -> 'p_device';
    v_count integer;
begin
    if v_label is null or pg_catalog.jsonb_typeof(v_label) <> 'string'
        or pg_catalog.length(v_label #>> '{}') not between 1 and 100 then
        perform ostrel_private.fail(400, 'p_device must be a device label of 1 to 100 characters.');
    end if;
    -- Every change takes the line's lock first, so that changes of one line never wait on each other
    -- in opposite orders (an ack against a delete of the same item).
    perform 1 from ostrel_private.lines l where l.id = p_line.id for update;
    if not exists (select 1 from ostrel_private.items i where i.line_id = p_line.id and i.id = v_id) then
        perform ostrel_private.fail(404, 'That item is not in the shared history.');
    end if;
    insert into ostrel_private.receipts (line_id, item_id, label)
    values (p_line.id, v_id, v_label #>> '{}')
    on conflict do nothing;
    get diagnostics v_count = row_count;
    if v_count > 0 then
        perform ostrel_private.bump(p_line.id);
    end if;
    return null;
end;
$$;

-- A refusal that is counted: the count must survive, so no RAISE.
create function ostrel_private.refuse(p_status integer, p_message text)
returns jsonb
language sql
set search_path = ''
as $$
    select pg_catalog.set_config('response.status', p_status::text, true);
    select pg_catalog.jsonb_build_object('code', 'PT' || p_status::text, 'message', p_message,
                                         'details', null, 'hint', null);
$$;

create function ostrel_private.join_line(p_device ostrel_private.devices, p_data jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
    v_code jsonb := p_data -> 'code';
    v_invite ostrel_private.invites;
begin
    if v_code is null or pg_catalog.jsonb_typeof(v_code) <> 'string' then
        perform ostrel_private.fail(400, 'code must be a string.');
    end if;
    delete from ostrel_private.join_failures f
     where f.device_id = p_device.id and f.failed_at <= pg_catalog.clock_timestamp() - interval '10 minutes';
    if (select pg_catalog.count(*) from ostrel_private.join_failures f
         where f.device_id = p_device.id
           and f.failed_at > pg_catalog.clock_timestamp() - interval '10 minutes') >= 5 then
        perform ostrel_private.fail(429, 'Too many pairing attempts. Wait ten minutes and try again.');
    end if;

    select * into v_invite
      from ostrel_private.invites i
     where i.code_hash = ostrel_private.token_hash(pg_catalog.upper(v_code #>> '{}'))
       and i.used_at is null
       for update;
    if not found then
        insert into ostrel_private.join_failures (device_id) values (p_device.id);
        return ostrel_private.refuse(404, 'This pairing code is not valid. Create a new code and try again.');
    end if;
    if v_invite.expires_at <= pg_catalog.clock_timestamp() then
        insert into ostrel_private.join_failures (device_id) values (p_device.id);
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

revoke all on all functions in schema ostrel_private from public, anon, authenticated, service_role;

-- Registration: the token becomes a new device on a new line of its own. Registering the same token
-- again answers the same record, so a retried registration does no harm.
create function public.ostrel_public_create(p_token text, p_name text)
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

create function public.ostrel_public(p_token text, p_action text, p_data jsonb)
returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
    v_device ostrel_private.devices;
    v_line ostrel_private.lines;
    v_id uuid;
    v_code text;
    v_enabled jsonb;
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
        delete from ostrel_private.invites i
         where i.line_id = v_line.id and i.expires_at < pg_catalog.now() - interval '1 day';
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
        insert into ostrel_private.deleted_items (line_id, id, seq)
        select v_line.id, v_id, (select i.seq from ostrel_private.items i where i.line_id = v_line.id and i.id = v_id)
        on conflict do nothing;
        delete from ostrel_private.items i where i.line_id = v_line.id and i.id = v_id;
        perform ostrel_private.bump(v_line.id);
        return pg_catalog.jsonb_build_object('deleted', true);
    when 'disconnect' then
        v_id := ostrel_private.uuid_arg(p_data, 'id');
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
        update ostrel_private.lines set generation = generation + 1 where id = v_line.id;
        perform ostrel_private.bump(v_line.id);
        return pg_catalog.jsonb_build_object('cleared', true);
    when 'reset' then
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

revoke all on function public.ostrel_public_create(text, text) from public, anon, authenticated;
revoke all on function public.ostrel_public(text, text, jsonb) from public, anon, authenticated;
grant execute on function public.ostrel_public_create(text, text) to anon, service_role;
grant execute on function public.ostrel_public(text, text, jsonb) to anon, service_role;
