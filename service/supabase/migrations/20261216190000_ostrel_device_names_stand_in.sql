-- Device names in the same form as every other string the service keeps: U+FDD0 stands in front of a
-- code, "1" for U+0000 and "2" for U+FDD0 itself, and replies undo it. The list of devices goes out
-- through that undoing, and a name given at a join is stored in that form already; but registration
-- stored its name as given, and the migration that introduced the form did not convert the names
-- already stored. So a name holding U+FDD0 followed by "1" or "2" came back changed.
--
-- Names stored before: a raw U+FDD0 gets its code. A name given at a labelled join since
-- 20261216170000 was in this form already; one of those holding U+FDD0 cannot be told apart from a
-- registered name and gets the code twice (shows U+FDD0 "2" where it had U+FDD0), which a new join
-- with the label mends.

-- A string in the stored form, and back (U+0000 as p_nul, for texts that cannot hold it).
create function ostrel_private.stand_in(p_text text)
returns text
language sql
immutable
set search_path = ''
as $$
    select pg_catalog.replace(p_text, pg_catalog.chr(64976), pg_catalog.chr(64976) || '2')
$$;

create function ostrel_private.stand_in_undone(p_text text, p_nul text)
returns text
language sql
immutable
set search_path = ''
as $$
    select pg_catalog.replace(pg_catalog.replace(p_text, pg_catalog.chr(64976) || '1', p_nul),
                              pg_catalog.chr(64976) || '2', pg_catalog.chr(64976))
$$;

update ostrel_private.devices
   set name = ostrel_private.stand_in(name)
 where pg_catalog.strpos(name, pg_catalog.chr(64976)) > 0;

-- The label's length counts characters as given, as registration counts them; the refusal names the
-- label as given.
create or replace function ostrel_private.join_line(p_device ostrel_private.devices, p_data jsonb)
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
        if pg_catalog.length(ostrel_private.stand_in_undone(v_label, pg_catalog.chr(65533)))
               not between 1 and 100 then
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
                    'and join again.', ostrel_private.stand_in_undone(v_label, pg_catalog.chr(65533))));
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

-- Registration stores the name in the stored form and answers it as given.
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
        values (v_line, v_hash, ostrel_private.stand_in(v_name))
        on conflict (token_hash) do nothing
        returning * into v_device;
        if v_device.id is null then
            -- The same token registered concurrently: answer that registration.
            delete from ostrel_private.lines where id = v_line;
            select * into v_device from ostrel_private.devices d where d.token_hash = v_hash;
        end if;
    end if;
    -- A name given at a join may hold U+0000, which jsonb cannot: U+FFFD stands in for it here.
    return pg_catalog.jsonb_build_object('id', pg_catalog.upper(v_device.id::text),
                                         'name', ostrel_private.stand_in_undone(v_device.name, pg_catalog.chr(65533)));
end;
$$;

revoke all on function public.ostrel_public_create(text, text) from public, anon, authenticated;
grant execute on function public.ostrel_public_create(text, text) to anon, service_role;

notify pgrst, 'reload schema';
