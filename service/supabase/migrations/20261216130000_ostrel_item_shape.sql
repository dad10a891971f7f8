-- An item is stored only when every device can read it back: a put with a wrong shape (a number for
-- the text, a missing key, Base64 that does not decode) would otherwise make every other device fail
-- on it each time it syncs, until somebody deleted it.

-- What is wrong with an item object, in words for the sender; null when nothing is.
create function ostrel_private.item_problem(p_item jsonb)
returns text
language plpgsql
immutable
set search_path = ''
as $$
declare
    v_key text;
    v jsonb;
    v_text text;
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
        v_text := v #>> '{}';
        if pg_catalog.octet_length(v_text) % 4 <> 0
            or not v_text operator(pg_catalog.~) '^[A-Za-z0-9+/]*={0,2}$' then
            return v_key || ' must be standard Base64 (with = padding, no line breaks).';
        end if;
    end loop;
    return null;
end;
$$;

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
    if pg_catalog.octet_length(v_item::text) > 48000000 then
        perform ostrel_private.fail(413, 'This item is larger than 48 MB and cannot be shared.');
    end if;
    v_problem := ostrel_private.item_problem(v_item);
    if v_problem is not null then
        perform ostrel_private.fail(400, 'p_item is not an item: ' || v_problem);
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

revoke all on all functions in schema ostrel_private from public, anon, authenticated, service_role;
