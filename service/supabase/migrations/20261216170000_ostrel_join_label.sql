-- An item names its sender by label, so two devices of one line with the same label would each show
-- the other's items as their own. A join carries the joining device's current label ("name"): it is
-- refused when another device of the code's line already has that label, and otherwise becomes the
-- device's name on the line. Joins without a name behave as before.

alter function ostrel_private.join_line(ostrel_private.devices, jsonb) rename to join_line_unlabelled;

create function ostrel_private.join_line(p_device ostrel_private.devices, p_data jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
    v_name jsonb := p_data -> 'name';
    v_label text;
    v_line uuid;
    v_result jsonb;
begin
    if v_name is not null then
        if pg_catalog.jsonb_typeof(v_name) <> 'string' then
            perform ostrel_private.fail(400, 'name must be a string.');
        end if;
        v_label := pg_catalog.btrim(v_name #>> '{}');
        if pg_catalog.length(v_label) not between 1 and 100 then
            perform ostrel_private.fail(400, 'The device name must be 1 to 100 characters.');
        end if;
        if pg_catalog.jsonb_typeof(p_data -> 'code') = 'string' then
            select i.line_id into v_line
              from ostrel_private.invites i
             where i.code_hash = ostrel_private.token_hash(pg_catalog.upper(p_data ->> 'code'))
               and i.used_at is null
               and i.expires_at > pg_catalog.clock_timestamp();
            if v_line is not null and v_line <> p_device.line_id and exists (
                   select 1 from ostrel_private.devices d
                    where d.line_id = v_line and d.id <> p_device.id and d.name = v_label) then
                perform ostrel_private.fail(409, pg_catalog.format(
                    'A device labelled "%s" is already on that line: two devices of one line need different '
                    'labels. Give this device its own label (the deviceLabel setting, OSTREL_DEVICE_LABEL) '
                    'and join again.', v_label));
            end if;
        end if;
    end if;
    v_result := ostrel_private.join_line_unlabelled(p_device, p_data);
    if v_label is not null and v_result ? 'joined' then
        update ostrel_private.devices set name = v_label where id = p_device.id;
    end if;
    return v_result;
end;
$$;

revoke all on all functions in schema ostrel_private from public, anon, authenticated, service_role;
