-- Items are stored as the devices send them, the character U+0000 included, and large items are
-- stored within the API role's statement timeout.
--
-- jsonb cannot hold U+0000, and every json function that reads strings refuses its escape too. So the
-- API function now takes the whole request body as one unnamed json parameter (the REST layer passes
-- it unparsed), and the body is read into jsonb through a reversible substitution: U+FDD0 (a
-- noncharacter) stands in front of a code, "1" for U+0000 and "2" for U+FDD0 itself. Replies undo it.
--
-- The REST layer reads a function's single (non-set) result with json_agg(...)->0, which refuses
-- U+0000 as well; so an item holding one can only leave through a set-returning function:
-- ostrel_public_items answers ostrel_fetch_item exactly. ostrel_public's own fetch answers the same
-- item with U+FFFD in place of U+0000, for clients that do not know the new function.
--
-- Speed: a 32,000,000-byte image is about 43 MB of JSON. Each pass over it costs a noticeable part of
-- the 3 s the anon role gets per statement, so the put reads the body once into jsonb, checks Base64
-- with decode() instead of a regular expression, and bounds an item's size by the request's instead
-- of printing the item to measure it.

-- The body as jsonb, U+0000 and U+FDD0 substituted. Only a body with a \u escape or a raw U+FDD0
-- needs the substitution; the common body is parsed straight away.
create function ostrel_private.body_in(p_body text)
returns jsonb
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
        -- An escape counts only after an even number of backslashes: "\\u0000" is a backslash and
        -- the letters u0000.
        v := pg_catalog.regexp_replace(v, '(?<!\\)((?:\\\\)*)\\u[Ff][Dd][Dd]0', '\1' || m || '2', 'g');
        v := pg_catalog.regexp_replace(v, '(?<!\\)((?:\\\\)*)\\u0000', '\1' || m || '1', 'g');
    end if;
    return v::jsonb;
end;
$$;

-- A reply with the substitution undone; U+0000 becomes p_nul (an escape: '\u0000' or '\ufffd').
create function ostrel_private.body_out(p_value jsonb, p_nul text)
returns json
language plpgsql
immutable
set search_path = ''
as $$
declare
    m constant text := pg_catalog.chr(64976);
    v json := pg_catalog.to_json(p_value); -- jsonb's own text, not parsed again
begin
    if v is null or pg_catalog.strpos(v::text, m) = 0 then
        return v;
    end if;
    return pg_catalog.replace(pg_catalog.replace(v::text, m || '1', p_nul), m || '2', m)::json;
end;
$$;

-- Data stored before: a raw U+FDD0 gets its code, so that replies give it back unchanged.
update ostrel_private.items
   set body = pg_catalog.replace(body::text, pg_catalog.chr(64976), pg_catalog.chr(64976) || '2')::jsonb
 where pg_catalog.strpos(body::text, pg_catalog.chr(64976)) > 0;
update ostrel_private.receipts
   set label = pg_catalog.replace(label, pg_catalog.chr(64976), pg_catalog.chr(64976) || '2')
 where pg_catalog.strpos(label, pg_catalog.chr(64976)) > 0;

-- Standard Base64 with padding and no line breaks. decode() is much faster than a regular expression
-- over megabytes, but it skips blanks and accepts data after "=", so those are checked first.
create function ostrel_private.is_base64(p_text text)
returns boolean
language plpgsql
immutable
set search_path = ''
as $$
declare
    v_trimmed text;
begin
    if pg_catalog.octet_length(p_text) % 4 <> 0
        or pg_catalog.strpos(p_text, ' ') > 0 or pg_catalog.strpos(p_text, E'\n') > 0
        or pg_catalog.strpos(p_text, E'\r') > 0 or pg_catalog.strpos(p_text, E'\t') > 0 then
        return false;
    end if;
    v_trimmed := pg_catalog.rtrim(p_text, '=');
    if pg_catalog.strpos(v_trimmed, '=') > 0
        or pg_catalog.octet_length(p_text) - pg_catalog.octet_length(v_trimmed) > 2 then
        return false;
    end if;
    perform pg_catalog.decode(p_text, 'base64');
    return true;
exception when others then
    return false; -- decode() names the bad symbol; the caller says which field
end;
$$;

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
    v_count integer;
    v_current bigint;
    v_enabled boolean;
    v_problem text;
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
    v_problem := ostrel_private.item_problem(v_item);
    if v_problem is not null then
        perform ostrel_private.fail(400, 'p_item is not an item: ' || v_problem);
    end if;

    -- Everything that costs time per byte is done above, before the line's lock: other uploads of
    -- the line wait only for the insert itself.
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

-- What public.ostrel_public(text, text, jsonb) did, now behind the body's reading.
create function ostrel_private.run_action(p_token text, p_action text, p_data jsonb)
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
        update ostrel_private.lines set generation = generation + 1 where id = v_line.id;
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

-- The request body read and checked: no more than 48,000,000 bytes (so no item over that size gets
-- in), and exactly p_token, p_action and p_data, as the named arguments required before.
create function ostrel_private.read_request(p_body json)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
    v_text text := p_body::text;
    v jsonb;
begin
    -- The apps never send more than 48,000,000 bytes in one request; a larger one is refused before
    -- it costs a parse.
    if pg_catalog.octet_length(v_text) > 48000000 then
        perform ostrel_private.fail(413, 'This item is larger than 48 MB and cannot be shared.');
    end if;
    v := ostrel_private.body_in(v_text);
    if pg_catalog.jsonb_typeof(v) <> 'object' then
        perform ostrel_private.fail(400, 'The body must be a JSON object.');
    end if;
    if not (v ? 'p_token' and v ? 'p_action' and v ? 'p_data')
        or exists (select 1 from pg_catalog.jsonb_object_keys(v) k
                    where k not in ('p_token', 'p_action', 'p_data')) then
        perform ostrel_private.fail(404, 'Call this function with exactly p_token, p_action and p_data.');
    end if;
    return v;
end;
$$;

revoke all on all functions in schema ostrel_private from public, anon, authenticated, service_role;

drop function public.ostrel_public(text, text, jsonb);

-- Every call but registration: the body {p_token, p_action, p_data} as one json argument.
create function public.ostrel_public(json)
returns json
language plpgsql
security definer
set search_path = ''
as $$
declare
    v jsonb := ostrel_private.read_request($1);
begin
    return ostrel_private.body_out(
        ostrel_private.run_action(v ->> 'p_token', v ->> 'p_action', v -> 'p_data'), '\ufffd');
end;
$$;

-- ostrel_fetch_item with the item exactly as it was put, U+0000 included: one row, or none.
create function public.ostrel_public_items(json)
returns setof json
language plpgsql
security definer
set search_path = ''
as $$
declare
    v jsonb := ostrel_private.read_request($1);
    v_items jsonb;
begin
    if v ->> 'p_action' is distinct from 'ostrel_fetch_item' then
        perform ostrel_private.fail(400, 'ostrel_public_items answers ostrel_fetch_item only.');
    end if;
    v_items := ostrel_private.run_action(v ->> 'p_token', 'ostrel_fetch_item', v -> 'p_data');
    if pg_catalog.jsonb_array_length(v_items) > 0 then
        return next ostrel_private.body_out(v_items -> 0, '\u0000');
    end if;
    return;
end;
$$;

revoke all on function public.ostrel_public(json) from public, anon, authenticated;
revoke all on function public.ostrel_public_items(json) from public, anon, authenticated;
grant execute on function public.ostrel_public(json) to anon, service_role;
grant execute on function public.ostrel_public_items(json) to anon, service_role;

notify pgrst, 'reload schema';
