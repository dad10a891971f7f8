-- Less work for each upload and manifest, the same answers:
--
-- - an upload changes its line's row once (the counters and the revision together) instead of twice:
--   one new row version instead of two, written while the line is locked;
-- - an upload or a manifest looks the device's token up once: run_action no longer hands these two
--   to run_action_before_rename, which looked it up again.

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
    -- The counters and the revision in one new version of the line's row (its triggers see both).
    update ostrel_private.lines
       set item_count = item_count + 1, item_bytes = item_bytes + v_size, revision = revision + 1
     where id = p_line.id;
    return null;
end;
$$;

create or replace function ostrel_private.run_action(p_token text, p_action text, p_data jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
    v_device ostrel_private.devices;
    v_label text;
    v_result jsonb;
    v_line ostrel_private.lines;
begin
    if ostrel_private.is_token(p_token) then
        select * into v_device from ostrel_private.devices d
         where d.token_hash = ostrel_private.token_hash(p_token);
    end if;
    -- The calls a device makes all the time, with the device found once: as
    -- run_action_before_rename answers them.
    if p_action in ('ostrel_put', 'ostrel_manifest') and v_device.id is not null then
        select * into v_line from ostrel_private.lines l where l.id = v_device.line_id;
        if p_data is null or pg_catalog.jsonb_typeof(p_data) = 'null' then
            p_data := '{}'::jsonb;
        elsif pg_catalog.jsonb_typeof(p_data) <> 'object' then
            perform ostrel_private.fail(400, 'p_data must be a JSON object.');
        end if;
        if p_action = 'ostrel_manifest' then
            return ostrel_private.manifest(v_line, p_data);
        end if;
        if not v_line.enabled then
            perform ostrel_private.fail(423, 'Syncing is switched off for all devices.');
        end if;
        return ostrel_private.put(v_line, p_data);
    end if;
    if p_action = 'rename' and v_device.id is not null then
        if p_data is null or pg_catalog.jsonb_typeof(p_data) <> 'object' then
            perform ostrel_private.fail(400, 'p_data must be a JSON object.');
        end if;
        v_label := ostrel_private.label_arg(p_data);
        perform ostrel_private.lock_own_line(v_device);
        if exists (select 1 from ostrel_private.devices d
                    where d.line_id = v_device.line_id and d.id <> v_device.id and d.name = v_label) then
            perform ostrel_private.fail(409, pg_catalog.format(
                'A device labelled "%s" is already on this line: two devices of one line need different labels.',
                ostrel_private.stand_in_undone(v_label, pg_catalog.chr(65533))));
        end if;
        update ostrel_private.devices set name = v_label where id = v_device.id;
        perform ostrel_private.bump(v_device.line_id);
        return pg_catalog.jsonb_build_object('name', v_label);
    end if;
    v_result := ostrel_private.run_action_before_rename(p_token, p_action, p_data);
    if p_action = 'disconnect' then
        -- Announced on the old topic by the disconnect's own change; the device that left knows only that.
        perform ostrel_private.replace_topic(v_device.line_id);
    end if;
    return v_result;
end;
$$;

revoke all on all functions in schema ostrel_private from public, anon, authenticated, service_role;

notify pgrst, 'reload schema';
