-- A large item's large string is written before the line's lock is taken, in a table of its own, so
-- that uploads to one line wait for each other only for the items' small rows (writing 42.7 MB took
-- most of a large upload's time under the lock). An item's row names its string; deleting the item
-- deletes the string.

create table ostrel_private.item_blobs (
    id bigint generated always as identity primary key,
    body text not null
);
alter table ostrel_private.item_blobs alter column body set storage external;
comment on table ostrel_private.item_blobs is
    'Large strings of items (image, richText or text as sent), each named by one row of items.';
alter table ostrel_private.item_blobs enable row level security;
revoke all on ostrel_private.item_blobs from public, anon, authenticated, service_role;

alter table ostrel_private.items add column blob_id bigint references ostrel_private.item_blobs (id);
create index items_blob_idx on ostrel_private.items (blob_id) where blob_id is not null;

create function ostrel_private.drop_item_blob()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
    delete from ostrel_private.item_blobs b where b.id = old.blob_id;
    return null;
end;
$$;

create trigger items_drop_blob after delete on ostrel_private.items
    for each row when (old.blob_id is not null) execute function ostrel_private.drop_item_blob();

-- Strings stored beside their items until now move to the new table.
do $$
declare
    r record;
    v bigint;
begin
    for r in select i.line_id, i.id, i.blob from ostrel_private.items i where i.blob is not null loop
        insert into ostrel_private.item_blobs (body) values (r.blob) returning id into v;
        update ostrel_private.items set blob_id = v where line_id = r.line_id and id = r.id;
    end loop;
end;
$$;

-- The upload: as before, with the large string written before the line's lock. A custom plan would
-- copy the string into the statement twice over (as a constant, then with the plan); a generic plan
-- reads it where it is.
create or replace function ostrel_private.put(p_line ostrel_private.lines, p_data jsonb, p_blob text)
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
    v_blob bigint;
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
    -- The large string is written before the line's lock too: other uploads of the line wait only
    -- for the item's small row. A refusal below rolls it back; an upload that is ignored removes it.
    if p_blob is not null then
        insert into ostrel_private.item_blobs (body) values (p_blob) returning id into v_blob;
    end if;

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
        delete from ostrel_private.item_blobs b where b.id = v_blob;
        return null; -- deleted everywhere already; a late upload does not bring it back
    end if;
    if exists (select 1 from ostrel_private.items i where i.line_id = p_line.id and i.id = v_id) then
        delete from ostrel_private.item_blobs b where b.id = v_blob;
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
    insert into ostrel_private.items (line_id, id, body, size, blob_id)
    values (p_line.id, v_id, v_item, v_size, v_blob);
    update ostrel_private.lines
       set item_count = item_count + 1, item_bytes = item_bytes + v_size
     where id = p_line.id;
    perform ostrel_private.bump(p_line.id);
    return null;
end;
$$;

-- The large string of the item that a fetch (already answered by run_action) names, or null.
create or replace function ostrel_private.fetched_blob(p_token text, p_data jsonb)
returns text
language sql
stable
set search_path = ''
as $$
    select b.body
      from ostrel_private.devices d
      join ostrel_private.items i on i.line_id = d.line_id
      join ostrel_private.item_blobs b on b.id = i.blob_id
     where d.token_hash = ostrel_private.token_hash(p_token)
       and i.id = (p_data ->> 'p_id')::uuid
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
            select case when b.body is null then ostrel_private.body_out(v_items -> 0, '\u0000')
                        else (ostrel_private.stand_in_undone(pg_catalog.split_part(v_text, m || '3', 1), '\u0000')
                              || b.body
                              || ostrel_private.stand_in_undone(pg_catalog.split_part(v_text, m || '3', 2), '\u0000'))::json
                   end
              from ostrel_private.devices d
              join ostrel_private.items i on i.line_id = d.line_id
              left join ostrel_private.item_blobs b on b.id = i.blob_id
             where d.token_hash = ostrel_private.token_hash(v ->> 'p_token')
               and i.id = (v -> 'p_data' ->> 'p_id')::uuid;
    end if;
    return;
end;
$$;

alter table ostrel_private.items drop column blob;

revoke all on all functions in schema ostrel_private from public, anon, authenticated, service_role;
revoke all on function public.ostrel_public_items(json) from public, anon, authenticated;
grant execute on function public.ostrel_public_items(json) to anon, service_role;

notify pgrst, 'reload schema';
