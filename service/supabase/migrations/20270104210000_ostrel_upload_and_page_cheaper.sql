-- Less work for an upload while its line is locked, and for a page of the manifest, the same answers:
--
-- - an upload reads the line's limits before it locks the line (an operator's change of a limit is
--   seen by the next upload either way), so the uploads queued behind the lock wait for less;
-- - a manifest page is built as text and read as jsonb once, with the labels of the page's items
--   gathered in one pass, instead of one jsonb object built and aggregated per item and a receipts
--   look-up per item; and the realtime topic goes into the same object instead of being joined to
--   it afterwards;
-- - a manifest page is planned for its own line, so that a page of a large line reads 501 items, not
--   the whole line.

create or replace function ostrel_private.put(p_line ostrel_private.lines, p_data jsonb, p_blob text)
returns jsonb
language plpgsql
set search_path = ''
set plan_cache_mode = 'force_generic_plan'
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
    -- The limits, read before the line is locked: its lock does not guard them.
    v_max_items bigint := ostrel_private.limit_value('line_items');
    v_max_bytes bigint := ostrel_private.limit_value('line_bytes');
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
    if v_line.item_count + 1 > v_max_items then
        perform ostrel_private.fail(413, pg_catalog.format(
            'The shared history is full (%s items). Delete items or clear the history to share more.',
            v_max_items));
    end if;
    if v_line.item_bytes + v_size > v_max_bytes then
        perform ostrel_private.fail(413, pg_catalog.format(
            'The shared history is full (%s MB). Delete items or clear the history to share more.',
            v_max_bytes / 1000000));
    end if;
    insert into ostrel_private.items (line_id, id, body, size, blob_id)
    values (p_line.id, v_id, v_item, v_size, v_blob);
    -- The counters and the revision in one new version of the line's row (its triggers see both).
    update ostrel_private.lines
       set item_count = item_count + 1, item_bytes = item_bytes + v_size, revision = revision + 1
     where id = p_line.id;
    return null;
end;
$$;


-- Planned for each call's own line and position: a plan for any line expects a line of average size,
-- and for a large one read the whole line and sorted it for every page of 500.
create or replace function ostrel_private.manifest(p_line ostrel_private.lines, p_data jsonb)
returns jsonb
language plpgsql
stable
set search_path = ''
set plan_cache_mode = 'force_custom_plan'
as $$
declare
    v_after bigint := 0;
    v_id uuid;
    v_items jsonb;
    v_next uuid;
    v_deleted jsonb;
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

    -- Up to 500 items after the position, and one more to tell whether a next page exists. An id is a
    -- uuid's text and a label list jsonb's own text, so the objects need no escaping of their own.
    with page as (
        select i.id, i.seq, pg_catalog.row_number() over (order by i.seq) as n
          from ostrel_private.items i
         where i.line_id = p_line.id and i.seq > v_after
         order by i.seq
         limit 501
    ), labels as (
        select r.item_id, pg_catalog.jsonb_agg(r.label order by r.seq) as got
          from ostrel_private.receipts r
          join page on r.line_id = p_line.id and r.item_id = page.id
         group by r.item_id
    )
    select coalesce(('[' || pg_catalog.string_agg(
                         '{"id":"' || pg_catalog.upper(page.id::text) || '","receivedBy":'
                             || coalesce(labels.got::text, '[]') || '}',
                         ',' order by page.seq) filter (where page.n <= 500) || ']')::jsonb,
                    '[]'::jsonb),
           case when pg_catalog.count(*) > 500
                then (pg_catalog.array_agg(page.id order by page.seq) filter (where page.n = 500))[1] end
      into v_items, v_next
      from page left join labels on labels.item_id = page.id;

    -- The latest deletions only, oldest first: a page stays small however much was deleted.
    select coalesce(pg_catalog.jsonb_agg(pg_catalog.upper(r.id::text) order by r.deleted_at, r.id), '[]'::jsonb)
      into v_deleted
      from (select d.id, d.deleted_at
              from ostrel_private.deleted_items d
             where d.line_id = p_line.id
             order by d.deleted_at desc, d.id desc
             limit ostrel_private.limit_value('manifest_deleted')) r;

    if v_next is null then
        return pg_catalog.jsonb_build_object(
            'generation', p_line.generation,
            'deleted', v_deleted,
            'revision', p_line.revision::text,
            'items', v_items,
            'enabled', p_line.enabled,
            'realtimeTopic', p_line.realtime_topic);
    end if;
    return pg_catalog.jsonb_build_object(
        'generation', p_line.generation,
        'deleted', v_deleted,
        'revision', p_line.revision::text,
        'items', v_items,
        'enabled', p_line.enabled,
        'realtimeTopic', p_line.realtime_topic,
        'next', pg_catalog.upper(v_next::text));
end;
$$;

-- Nothing calls the page alone any more.
drop function ostrel_private.manifest_page(ostrel_private.lines, jsonb);

revoke all on all functions in schema ostrel_private from public, anon, authenticated, service_role;

notify pgrst, 'reload schema';
