-- Quotas that a holder of the publishable key cannot step around:
--
-- - the client's address counts by network: an IPv4 address, or the /64 of an IPv6 address (a single
--   host routinely holds a whole /64); a request without cf-connecting-ip counts as one address shared
--   by every such request ('::/0'), so the limits fail closed instead of falling away;
-- - each line remembers the network that opened it (its first registration); the lines such a network
--   has open, and the bytes those lines hold (those opened in the last hour, and all of them) are
--   bounded, and so are the bytes the whole service stores, at a ceiling the operator sets;
-- - failed joins are limited per device and per code only: a guesser's failures no longer lock a whole
--   shared network out of valid codes (the devices a network may register bound its guesses);
-- - the labels of an item are bounded by the devices of its line, and count against the line's
--   bytes; a line keeps no used pairing codes and a bounded number of expired ones.
--
-- The checks are triggers on the tables, so the functions that serve the calls are unchanged.

insert into ostrel_private.limits (name, value, meaning) values
    ('address_lines', 200, 'lines opened by one client network (IPv4 address or IPv6 /64) that exist at once'),
    ('address_bytes_hour', 2000000000,
     'bytes the lines opened by one client network in the last hour hold together'),
    ('address_bytes', 10000000000, 'bytes the lines opened by one client network hold together'),
    ('service_bytes', 100000000000,
     'bytes the service''s tables of items, large strings and receipts take on disk at most'),
    ('line_invites', 50, 'pairing codes a line keeps at once, used and expired ones included'),
    ('quota_step', 1000000,
     'the network and service quotas are checked when a line''s bytes pass a multiple of this, or grow by as much at once');

-- The failed joins per client network go: see above. join_line finds no such limit and skips the check.
delete from ostrel_private.limits where name = 'join_failures_address';

-- The client's network as the platform's edge reports it (cf-connecting-ip, which the edge sets and a
-- client cannot): an IPv4 address as it is, an IPv6 address as its /64. Without one (another proxy in
-- front, a platform that stopped setting it) every such request shares the network '::/0', and with it
-- one allowance: conservative, and never open.
create or replace function ostrel_private.client_address()
returns inet
language plpgsql
stable
set search_path = ''
as $$
declare
    v inet;
begin
    begin
        v := pg_catalog.btrim(pg_catalog.current_setting('request.headers', true)::json ->> 'cf-connecting-ip')::inet;
    exception when others then
        v := null; -- not JSON, or not an address
    end;
    if v is null then
        return '::/0'::inet;
    elsif pg_catalog.family(v) = 6 then
        return pg_catalog.network(pg_catalog.set_masklen(v, 64))::inet;
    end if;
    return pg_catalog.host(v)::inet;
end;
$$;

-- The network that opened each line. Lines from before are nobody's (null) and count for none.
alter table ostrel_private.lines add column opened_from inet default ostrel_private.client_address();
create index lines_opened_from_idx on ostrel_private.lines (opened_from, created_at) include (item_bytes)
 where opened_from is not null;

-- A new line: its network has not reached its number of lines. Registrations of one network are
-- serialised by the registration's lock on that network, so they cannot all pass the count at once.
create function ostrel_private.line_opening()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
    if new.opened_from is not null
        and (select pg_catalog.count(*) from ostrel_private.lines l where l.opened_from = new.opened_from)
            >= ostrel_private.limit_value('address_lines') then
        perform ostrel_private.fail(429, 'Too many devices from this network. Pair this device with one of them.');
    end if;
    return new;
end;
$$;
create trigger lines_opening before insert on ostrel_private.lines
    for each row execute function ostrel_private.line_opening();

-- A line's bytes grow: within what its network's lines may hold, this hour and in all, and within the
-- service's ceiling (measured on disk, which costs no scan of the lines).
create function ostrel_private.line_growth()
returns trigger
language plpgsql
set search_path = ''
as $$
declare
    v_hour bigint;
    v_all bigint;
    v_step bigint := greatest(1, ostrel_private.limit_value('quota_step'));
begin
    -- Checked in steps, so that the many small uploads pay nothing for it: a network's lines may
    -- pass its quota by less than a step each, the service by less than a step per line.
    if new.item_bytes <= old.item_bytes
        or (new.item_bytes / v_step = old.item_bytes / v_step and new.item_bytes - old.item_bytes < v_step) then
        return new;
    end if;
    if new.opened_from is not null then
        select coalesce(pg_catalog.sum(l.item_bytes) filter (where l.created_at > pg_catalog.now() - interval '1 hour'), 0),
               coalesce(pg_catalog.sum(l.item_bytes), 0)
          into v_hour, v_all
          from ostrel_private.lines l
         where l.opened_from = new.opened_from and l.id <> new.id;
        if new.created_at > pg_catalog.now() - interval '1 hour'
            and v_hour + new.item_bytes > ostrel_private.limit_value('address_bytes_hour') then
            perform ostrel_private.fail(413,
                'The devices of this network have shared all they may this hour. Try again later.');
        end if;
        if v_all + new.item_bytes > ostrel_private.limit_value('address_bytes') then
            perform ostrel_private.fail(413,
                'The devices of this network share too much already. Delete items or clear a history to share more.');
        end if;
    end if;
    if pg_catalog.pg_total_relation_size('ostrel_private.items')
         + pg_catalog.pg_total_relation_size('ostrel_private.item_blobs')
         + pg_catalog.pg_total_relation_size('ostrel_private.receipts')
         + (new.item_bytes - old.item_bytes) > ostrel_private.limit_value('service_bytes') then
        perform ostrel_private.fail(413, 'The service is full. Try again later.');
    end if;
    return new;
end;
$$;

-- Labels of an item: no more than its line has devices (a further one is dropped, as a repeated one
-- is), and each counts against the line's bytes while its item is kept.
create function ostrel_private.receipt_size(p_label text)
returns bigint
language sql
immutable
set search_path = ''
as $$
    select pg_catalog.octet_length(p_label)::bigint + 32
$$;

-- The receipts kept so far join their lines' counts (before the checks below exist).
update ostrel_private.lines l
   set item_bytes = l.item_bytes + s.bytes
  from (select r.line_id, pg_catalog.sum(ostrel_private.receipt_size(r.label)) as bytes
          from ostrel_private.receipts r group by r.line_id) s
 where s.line_id = l.id;

create trigger lines_growth before update of item_bytes on ostrel_private.lines
    for each row execute function ostrel_private.line_growth();

create function ostrel_private.receipt_adding()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
    if exists (select 1 from ostrel_private.receipts r
                where r.line_id = new.line_id and r.item_id = new.item_id and r.label = new.label) then
        return new; -- a repeated label: the insert's own conflict handling applies
    end if;
    if (select pg_catalog.count(*) from ostrel_private.receipts r
         where r.line_id = new.line_id and r.item_id = new.item_id)
       >= (select pg_catalog.count(*) from ostrel_private.devices d where d.line_id = new.line_id) then
        return null;
    end if;
    return new;
end;
$$;
create trigger receipts_adding before insert on ostrel_private.receipts
    for each row execute function ostrel_private.receipt_adding();

create function ostrel_private.receipt_counted()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
    if tg_op = 'INSERT' then
        update ostrel_private.lines
           set item_bytes = item_bytes + ostrel_private.receipt_size(new.label)
         where id = new.line_id;
    else
        update ostrel_private.lines
           set item_bytes = greatest(0, item_bytes - ostrel_private.receipt_size(old.label))
         where id = old.line_id;
    end if;
    return null;
end;
$$;
create trigger receipts_counted after insert or delete on ostrel_private.receipts
    for each row execute function ostrel_private.receipt_counted();

-- A new pairing code: the line's used codes go (a used code answers as an unknown one either way), and
-- its expired ones beyond the line's number of codes, oldest first.
create function ostrel_private.invite_adding()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
    delete from ostrel_private.invites i where i.line_id = new.line_id and i.used_at is not null;
    delete from ostrel_private.invites i
     where i.code_hash in (select o.code_hash from ostrel_private.invites o
                            where o.line_id = new.line_id and o.expires_at <= pg_catalog.clock_timestamp()
                            order by o.expires_at desc
                           offset greatest(0, ostrel_private.limit_value('line_invites') - 1
                                                      - ostrel_private.limit_value('open_invites')));
    return new;
end;
$$;
create trigger invites_adding before insert on ostrel_private.invites
    for each row execute function ostrel_private.invite_adding();

delete from ostrel_private.invites i where i.used_at is not null;

-- An upload whose line went meanwhile (a reset, the last disconnect) is the device's 401, not the
-- database's error for a row without its line.
create function ostrel_private.item_adding()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
    if new.line_id is null
        or not exists (select 1 from ostrel_private.lines l where l.id = new.line_id) then
        perform ostrel_private.fail(401, 'This device is not connected to a line. Pair it again.');
    end if;
    return new;
end;
$$;
create trigger items_adding before insert on ostrel_private.items
    for each row execute function ostrel_private.item_adding();

-- What run_put did before, and: a line that is gone is the device's 401; an upload of a large string
-- that the line's quota refuses anyway is refused before the string is written (the check under the
-- line's lock stays the one that counts).
create or replace function ostrel_private.run_put(p_token text, p_data jsonb, p_blob text)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
    v_device ostrel_private.devices;
    v_line ostrel_private.lines;
begin
    if ostrel_private.is_token(p_token) then
        select * into v_device from ostrel_private.devices d
         where d.token_hash = ostrel_private.token_hash(p_token);
    end if;
    if v_device.id is null then
        perform ostrel_private.fail(401, 'This device is not connected to a line. Pair it again.');
    end if;
    select * into v_line from ostrel_private.lines l where l.id = v_device.line_id;
    if v_line.id is null then
        perform ostrel_private.fail(401, 'This device is not connected to a line. Pair it again.');
    end if;
    if not v_line.enabled then
        perform ostrel_private.fail(423, 'Syncing is switched off for all devices.');
    end if;
    if p_blob is not null then
        if v_line.item_count + 1 > ostrel_private.limit_value('line_items') then
            perform ostrel_private.fail(413, pg_catalog.format(
                'The shared history is full (%s items). Delete items or clear the history to share more.',
                ostrel_private.limit_value('line_items')));
        end if;
        if v_line.item_bytes + pg_catalog.octet_length(p_blob) > ostrel_private.limit_value('line_bytes') then
            perform ostrel_private.fail(413, pg_catalog.format(
                'The shared history is full (%s MB). Delete items or clear the history to share more.',
                ostrel_private.limit_value('line_bytes') / 1000000));
        end if;
    end if;
    return ostrel_private.put(v_line, p_data, p_blob);
end;
$$;

-- The stand-in for U+0000 and U+FDD0 (see body_coded before) in plain replacements, each one pass over
-- the text: escaped backslashes are set aside first, so that a \u left after them is an escape.
create or replace function ostrel_private.body_coded(p_body text)
returns text
language plpgsql
immutable
set search_path = ''
as $$
declare
    m constant text := pg_catalog.chr(64976); -- U+FDD0
    v text := p_body;
begin
    if pg_catalog.strpos(v, '\u') > 0 or pg_catalog.strpos(v, m) > 0 then
        v := pg_catalog.replace(v, m, m || '2');
        v := pg_catalog.replace(v, '\\', m || '4'); -- each pair, from the left, as a reader pairs them
        v := pg_catalog.replace(v, '\u0000', m || '1');
        if pg_catalog.strpos(v, '\u') > 0 then
            v := pg_catalog.regexp_replace(v, '\\u[Ff][Dd][Dd]0', m || '2', 'g');
        end if;
        v := pg_catalog.replace(v, m || '4', '\\');
    end if;
    return v;
end;
$$;

create or replace function ostrel_private.body_in(p_body text)
returns jsonb
language sql
immutable
set search_path = ''
as $$
    select ostrel_private.body_coded(p_body)::jsonb
$$;

-- What item_problem checked before, and the depth the apps read.
create or replace function ostrel_private.item_problem(p_item jsonb)
returns text
language plpgsql
immutable
set search_path = ''
as $$
declare
    v_key text;
    v jsonb;
begin
    -- The apps read an unknown member down to 512 levels (the member's value is level 1) and skip an
    -- item with anything deeper.
    if pg_catalog.jsonb_path_exists(p_item, 'strict $.**{513}') then
        return 'a member nests deeper than 512 levels.';
    end if;
    foreach v_key in array array['text', 'device'] loop
        if pg_catalog.jsonb_typeof(p_item -> v_key) is distinct from 'string' then
            return v_key || ' must be a string.';
        end if;
    end loop;
    if pg_catalog.jsonb_typeof(p_item -> 'created') is distinct from 'number' then
        return 'created must be a number (seconds since 2001).';
    end if;
    if pg_catalog.jsonb_typeof(p_item -> 'uploaded') is distinct from 'boolean' then
        return 'uploaded must be true or false.';
    end if;
    v := p_item -> 'receivedBy';
    if pg_catalog.jsonb_typeof(v) is distinct from 'array' then
        return 'receivedBy must be an array of device labels.';
    end if;
    if exists (select 1 from pg_catalog.jsonb_array_elements(v) e
                where pg_catalog.jsonb_typeof(e.value) <> 'string') then
        return 'receivedBy must hold only strings.';
    end if;
    -- Optional binary fields: absent, null, or standard Base64 with padding and no line breaks.
    foreach v_key in array array['richText', 'image'] loop
        v := p_item -> v_key;
        continue when v is null or pg_catalog.jsonb_typeof(v) = 'null';
        if pg_catalog.jsonb_typeof(v) <> 'string' then
            return v_key || ' must be a Base64 string.';
        end if;
        if not ostrel_private.is_base64(v #>> '{}') then
            return v_key || ' must be standard Base64 (with = padding, no line breaks).';
        end if;
    end loop;
    return null;
end;
$$;

revoke all on all functions in schema ostrel_private from public, anon, authenticated, service_role;

notify pgrst, 'reload schema';
