-- One lock order for every change of a line: the line's row first (for a join, both lines, in id
-- order), and only then its devices, codes and items. Without it a join racing the last device's
-- disconnect could deadlock, and a join racing a reset could be told "joined" while the reset deleted
-- the line without revoking the newcomer's token.

-- Locks the caller's line and makes sure the caller is still on it (a join may have moved it).
create function ostrel_private.lock_own_line(p_device ostrel_private.devices)
returns void
language plpgsql
set search_path = ''
as $$
begin
    perform 1 from ostrel_private.lines l where l.id = p_device.line_id for update;
    if not exists (select 1 from ostrel_private.devices d where d.id = p_device.id) then
        perform ostrel_private.fail(401, 'This device is not connected to a line. Pair it again.');
    end if;
    if not exists (select 1 from ostrel_private.devices d
                    where d.id = p_device.id and d.line_id = p_device.line_id) then
        perform ostrel_private.fail(409, 'This device changed line meanwhile. Try again.');
    end if;
end;
$$;

create or replace function ostrel_private.join_line(p_device ostrel_private.devices, p_data jsonb)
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

    -- Both lines are locked first, in id order, as every other change of a line does: a reset or the
    -- last disconnect of the code's line then either finishes before (the code is gone with its line)
    -- or waits until this device is on the line (and is revoked with it).
    perform 1 from ostrel_private.lines l
     where l.id in (p_device.line_id,
                    (select i.line_id from ostrel_private.invites i
                      where i.code_hash = ostrel_private.token_hash(pg_catalog.upper(v_code #>> '{}'))))
     order by l.id
       for update;
    if not exists (select 1 from ostrel_private.devices d
                    where d.id = p_device.id and d.line_id = p_device.line_id) then
        perform ostrel_private.fail(409, 'This device changed line meanwhile. Try again.');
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

create or replace function public.ostrel_public(p_token text, p_action text, p_data jsonb)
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

revoke all on all functions in schema ostrel_private from public, anon, authenticated, service_role;
