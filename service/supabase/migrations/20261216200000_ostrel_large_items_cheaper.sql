-- Uploads of large items within the API role's statement timeout.
--
-- A put of the largest item (an image of 32,000,000 bytes: 42.7 MB of JSON) spent most of its time
-- reading the whole body into jsonb and writing that jsonb out again (a compression attempt included),
-- and every large value a statement copies costs time of its own. So a large body is no longer read
-- into jsonb whole: its one large string (an item's image, rich text or text) is cut out of the
-- request's text as it is, the small rest is read into jsonb as before with a placeholder where the
-- string was, and the string is stored beside it in a column of its own, uncompressed and outside
-- the row. Replies put it back in place. Items stored before keep their form.
--
-- Cutting is only done where it is exact: the string is the value of p_data.p_item's key, contains no
-- escape, occurs once, and the rest reads as JSON with the placeholder in that place; any other body
-- is read whole as before.

alter table ostrel_private.items add column blob text;
alter table ostrel_private.items alter column blob set storage external;
comment on column ostrel_private.items.blob is
    'The item''s large string (image, richText or text) as sent, when the body holds a placeholder for it.';

-- The body's text with U+0000 and U+FDD0 coded (see body_in), not yet read as jsonb.
create function ostrel_private.body_coded(p_body text)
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
        v := pg_catalog.regexp_replace(v, '(?<!\\)((?:\\\\)*)\\u[Ff][Dd][Dd]0', '\1' || m || '2', 'g');
        v := pg_catalog.regexp_replace(v, '(?<!\\)((?:\\\\)*)\\u0000', '\1' || m || '1', 'g');
    end if;
    return v;
end;
$$;

-- Which "-separated part of the body is the first string value of p_key, or null without one.
create function ostrel_private.string_part(p_body text, p_key text)
returns integer
language plpgsql
immutable
set search_path = ''
as $$
declare
    v_at integer := pg_catalog.strpos(p_body, '"' || p_key || '":"');
    v_before text;
begin
    if v_at = 0 then
        return null;
    end if;
    v_before := pg_catalog.left(p_body, v_at - 1);
    -- The parts before: one more than the quotes before the key, then the key, the colon, the value.
    return pg_catalog.octet_length(v_before) - pg_catalog.octet_length(pg_catalog.replace(v_before, '"', '')) + 4;
end;
$$;

-- The body read into jsonb with p_string, the value of p_data.p_item's p_key as cut out of p_body,
-- replaced by the placeholder U+FDD0 "3" (which the coding never makes); null when the cut is not
-- exact, and the caller reads the whole body instead.
create function ostrel_private.body_without(p_body text, p_string text, p_key text)
returns jsonb
language plpgsql
immutable
set search_path = ''
as $$
declare
    m constant text := pg_catalog.chr(64976);
    v_key constant text := '"' || p_key || '":"';
    v_before text := pg_catalog.left(p_body, pg_catalog.strpos(p_body, v_key) - 1);
    v_after text;
    v jsonb;
begin
    -- The string must end at the first quote after it: no escape in it. Base64 fields are checked
    -- whole, which refuses a backslash too.
    if p_key in ('image', 'richText') then
        if not ostrel_private.is_base64(p_string) then
            return null;
        end if;
    elsif pg_catalog.strpos(p_string, '\') > 0 then
        return null;
    end if;
    -- Longer than everything before it, the string cannot occur earlier (it holds no quote); the
    -- lengths then say that it does not occur again after itself either.
    if pg_catalog.octet_length(p_string) <= pg_catalog.octet_length(v_before) + pg_catalog.octet_length(v_key) then
        return null;
    end if;
    v_after := pg_catalog.split_part(p_body, p_string, 2);
    if pg_catalog.octet_length(v_before) + pg_catalog.octet_length(v_key) + pg_catalog.octet_length(p_string)
           + pg_catalog.octet_length(v_after) <> pg_catalog.octet_length(p_body) then
        return null;
    end if;
    v := (ostrel_private.body_coded(v_before) || v_key || m || '3' || ostrel_private.body_coded(v_after))::jsonb;
    if pg_catalog.jsonb_typeof(v) is distinct from 'object' or v ->> 'p_action' is distinct from 'ostrel_put'
        or pg_catalog.jsonb_typeof(v -> 'p_data') is distinct from 'object'
        or pg_catalog.jsonb_typeof(v -> 'p_data' -> 'p_item') is distinct from 'object'
        or (v -> 'p_data' -> 'p_item' ->> p_key) is distinct from m || '3' then
        return null;
    end if;
    return v;
end;
$$;

-- The parts of a request, checked: exactly p_token, p_action and p_data.
create function ostrel_private.request_checked(p_request jsonb)
returns jsonb
language plpgsql
immutable
set search_path = ''
as $$
begin
    if pg_catalog.jsonb_typeof(p_request) <> 'object' then
        perform ostrel_private.fail(400, 'The body must be a JSON object.');
    end if;
    if not (p_request ? 'p_token' and p_request ? 'p_action' and p_request ? 'p_data')
        or exists (select 1 from pg_catalog.jsonb_object_keys(p_request) k
                    where k not in ('p_token', 'p_action', 'p_data')) then
        perform ostrel_private.fail(404, 'Call this function with exactly p_token, p_action and p_data.');
    end if;
    return p_request;
end;
$$;

-- A stored item as JSON text: the coding undone (U+0000 as p_nul) and its large string back in place.
create function ostrel_private.item_out(p_body jsonb, p_blob text, p_nul text)
returns json
language plpgsql
immutable
set search_path = ''
as $$
declare
    m constant text := pg_catalog.chr(64976);
    v text;
begin
    if p_blob is null then
        return ostrel_private.body_out(p_body, p_nul);
    end if;
    v := pg_catalog.to_json(p_body)::text;
    return (ostrel_private.stand_in_undone(pg_catalog.split_part(v, m || '3', 1), p_nul) || p_blob
            || ostrel_private.stand_in_undone(pg_catalog.split_part(v, m || '3', 2), p_nul))::json;
end;
$$;

-- The upload, as before, for an item whose large string may come separately (p_blob, with the
-- placeholder in the item). Everything that costs time per byte is done before the line's lock.
-- A custom plan would copy the large string into the statement twice over (as a constant, then
-- with the plan); a generic plan reads it where it is.
create function ostrel_private.put(p_line ostrel_private.lines, p_data jsonb, p_blob text)
returns jsonb
language plpgsql
set search_path = ''
set plan_cache_mode = force_generic_plan
as $$
declare
    m constant text := pg_catalog.chr(64976);
    v_item jsonb := p_data -> 'p_item';
    v_id uuid;
    v_generation jsonb := p_data -> 'generation';
    v_wanted numeric := 0;
    v_line ostrel_private.lines;
    v_size bigint;
    v_problem text;
    v_checked jsonb;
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
    -- A string cut out was checked when it was cut (Base64 for image and richText); the rest is
    -- checked here with a value of the right kind in its place.
    v_checked := v_item;
    if p_blob is not null then
        if v_item ->> 'image' = m || '3' then
            v_checked := v_item || '{"image": null}';
        elsif v_item ->> 'richText' = m || '3' then
            v_checked := v_item || '{"richText": null}';
        end if;
    end if;
    v_problem := ostrel_private.item_problem(v_checked);
    if v_problem is not null then
        perform ostrel_private.fail(400, 'p_item is not an item: ' || v_problem);
    end if;
    v_size := pg_catalog.pg_column_size(v_item) + coalesce(pg_catalog.octet_length(p_blob), 0);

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
    insert into ostrel_private.items (line_id, id, body, size, blob)
    values (p_line.id, v_id, v_item, v_size, p_blob);
    update ostrel_private.lines
       set item_count = item_count + 1, item_bytes = item_bytes + v_size
     where id = p_line.id;
    perform ostrel_private.bump(p_line.id);
    return null;
end;
$$;

create or replace function ostrel_private.put(p_line ostrel_private.lines, p_data jsonb)
returns jsonb
language sql
set search_path = ''
as $$
    select ostrel_private.put(p_line, p_data, null)
$$;

-- An upload whose large string was cut out of the body: the device and its line as run_action finds
-- them, then the upload.
create function ostrel_private.run_put(p_token text, p_data jsonb, p_blob text)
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
    if not v_line.enabled then
        perform ostrel_private.fail(423, 'Syncing is switched off for all devices.');
    end if;
    return ostrel_private.put(v_line, p_data, p_blob);
end;
$$;

-- The large string of the item that a fetch (already answered by run_action) names, or null.
create function ostrel_private.fetched_blob(p_token text, p_data jsonb)
returns text
language sql
stable
set search_path = ''
as $$
    select i.blob
      from ostrel_private.devices d
      join ostrel_private.items i on i.line_id = d.line_id
     where d.token_hash = ostrel_private.token_hash(p_token)
       and i.id = (p_data ->> 'p_id')::uuid
$$;

revoke all on all functions in schema ostrel_private from public, anon, authenticated, service_role;

-- An upload of a large item: p_string is the first string value of p_key in p_body. When cutting it
-- out is exact (see body_without), the item is stored with it apart and {"result": the reply} is
-- answered; otherwise null, and the body is read whole. The large values only ever travel as
-- arguments, by reference: a PL/pgSQL variable would hold a copy of its own.
create function ostrel_private.put_cut(p_body text, p_string text, p_key text)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
    v jsonb;
begin
    if pg_catalog.octet_length(p_string) < 32768 then
        return null;
    end if;
    v := ostrel_private.body_without(p_body, p_string, p_key);
    if v is null then
        return null;
    end if;
    v := ostrel_private.request_checked(v);
    return pg_catalog.jsonb_build_object('result', ostrel_private.run_put(v ->> 'p_token', v -> 'p_data', p_string));
end;
$$;

-- Every call but registration, the body as text.
create function ostrel_private.run_request(p_body text)
returns json
language plpgsql
set search_path = ''
as $$
declare
    v_key text;
    v_part integer;
    v jsonb;
    v_result jsonb;
begin
    -- The apps never send more than 48,000,000 bytes in one request; a larger one is refused before
    -- it costs a parse.
    if pg_catalog.octet_length(p_body) > 48000000 then
        perform ostrel_private.fail(413, 'This item is larger than 48 MB and cannot be shared.');
    end if;
    if pg_catalog.octet_length(p_body) >= 65536 then
        foreach v_key in array array['image', 'richText', 'text'] loop
            v_part := ostrel_private.string_part(p_body, v_key);
            continue when v_part is null;
            v := ostrel_private.put_cut(p_body, pg_catalog.split_part(p_body, '"', v_part), v_key);
            if v is not null then
                return ostrel_private.body_out(v -> 'result', '\ufffd');
            end if;
        end loop;
    end if;
    v := ostrel_private.request_checked(ostrel_private.body_in(p_body));
    v_result := ostrel_private.run_action(v ->> 'p_token', v ->> 'p_action', v -> 'p_data');
    if v ->> 'p_action' = 'ostrel_fetch_item' and pg_catalog.jsonb_array_length(v_result) > 0 then
        return pg_catalog.json_build_array(
            ostrel_private.item_out(v_result -> 0, ostrel_private.fetched_blob(v ->> 'p_token', v -> 'p_data'),
                                    '\ufffd'));
    end if;
    return ostrel_private.body_out(v_result, '\ufffd');
end;
$$;

revoke all on all functions in schema ostrel_private from public, anon, authenticated, service_role;

-- Every call but registration: the body {p_token, p_action, p_data} as one json argument. A large
-- body is read without its large string where that is exact; any other body is read whole.
create or replace function public.ostrel_public(json)
returns json
language plpgsql
security definer
set search_path = ''
as $$
begin
    return ostrel_private.run_request($1::text);
end;
$$;

-- ostrel_fetch_item with the item exactly as it was put, U+0000 included: one row, or none. The
-- row is made in the query that returns it (no copy of a large item in a variable), and kept in
-- memory up to the largest item's size.
create or replace function public.ostrel_public_items(json)
returns setof json
language plpgsql
security definer
set search_path = ''
set work_mem = '64MB'
as $$
declare
    m constant text := pg_catalog.chr(64976);
    v jsonb := ostrel_private.read_request($1);
    v_items jsonb;
    v_text text;
begin
    if v ->> 'p_action' is distinct from 'ostrel_fetch_item' then
        perform ostrel_private.fail(400, 'ostrel_public_items answers ostrel_fetch_item only.');
    end if;
    v_items := ostrel_private.run_action(v ->> 'p_token', 'ostrel_fetch_item', v -> 'p_data');
    if pg_catalog.jsonb_array_length(v_items) > 0 then
        v_text := pg_catalog.to_json(v_items -> 0)::text;
        return query
            select case when i.blob is null then ostrel_private.body_out(v_items -> 0, '\u0000')
                        else (ostrel_private.stand_in_undone(pg_catalog.split_part(v_text, m || '3', 1), '\u0000')
                              || i.blob
                              || ostrel_private.stand_in_undone(pg_catalog.split_part(v_text, m || '3', 2), '\u0000'))::json
                   end
              from ostrel_private.devices d
              join ostrel_private.items i on i.line_id = d.line_id
             where d.token_hash = ostrel_private.token_hash(v ->> 'p_token')
               and i.id = (v -> 'p_data' ->> 'p_id')::uuid;
    end if;
    return;
end;
$$;

revoke all on function public.ostrel_public(json) from public, anon, authenticated;
revoke all on function public.ostrel_public_items(json) from public, anon, authenticated;
grant execute on function public.ostrel_public(json) to anon, service_role;
grant execute on function public.ostrel_public_items(json) to anon, service_role;

notify pgrst, 'reload schema';
