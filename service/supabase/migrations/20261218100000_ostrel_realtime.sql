-- The line in real time, and device names that can change.
--
-- Every change of a line is announced at once through the platform's realtime service: a broadcast
-- `changed` with the line's new revision and nothing else, sent from the database with
-- realtime.send() on a topic only the line's devices know. The topic comes from a random secret of
-- the line (never from an id anybody else sees) and is handed out in the manifest as `realtimeTopic`.
-- When a device leaves the line (disconnected, or moved to another line by a join) or the line is
-- reset, the announcement goes out on the old topic and the line takes a fresh one, so a device that
-- left hears nothing of the line from then on.
--
-- The hosted platform has realtime.send(payload jsonb, event text, topic text, private boolean); the
-- local stack provides one with the same signature before the migrations run. It is only called when
-- a line changes, never at creation, so this migration applies where the schema is still missing.
--
-- Also: the action `rename` (a device's own label), and `join` with `unique` (a label another device
-- of the line has gets the first free "-2", "-3", … suffix instead of a refusal).

-- "ostrel-" and 32 bytes of the server's strong random source (two version-4 UUIDs: 244 random
-- bits), Base64url without padding.
create function ostrel_private.new_topic()
returns text
language sql
volatile
set search_path = ''
as $$
    select 'ostrel-' || pg_catalog.translate(
        pg_catalog.rtrim(pg_catalog.encode(pg_catalog.uuid_send(pg_catalog.gen_random_uuid())
                                           || pg_catalog.uuid_send(pg_catalog.gen_random_uuid()), 'base64'), '='),
        '+/', '-_')
$$;

alter table ostrel_private.lines add column realtime_topic text not null default ostrel_private.new_topic();
comment on column ostrel_private.lines.realtime_topic is
    'The line''s realtime topic: a secret of the line, told only to its devices, replaced when a device leaves.';

-- The announcement. A revision that changed goes out on the topic the line had before the statement,
-- so that a change which also replaces the topic still reaches the devices listening on the old one.
-- A line that goes (reset, or its last device left) says so once more on its topic.
create function ostrel_private.announce_line_change()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
    if tg_op = 'DELETE' then
        perform realtime.send(pg_catalog.jsonb_build_object('revision', (old.revision + 1)::text),
                              'changed', old.realtime_topic, false);
        return old;
    end if;
    perform realtime.send(pg_catalog.jsonb_build_object('revision', new.revision::text),
                          'changed', old.realtime_topic, false);
    return new;
end;
$$;

create trigger lines_changed
    after update of revision on ostrel_private.lines
    for each row when (old.revision is distinct from new.revision)
    execute function ostrel_private.announce_line_change();

create trigger lines_gone
    after delete on ostrel_private.lines
    for each row execute function ostrel_private.announce_line_change();

-- A fresh topic for a line that a device left; called after the change was announced.
create function ostrel_private.replace_topic(p_line uuid)
returns void
language sql
set search_path = ''
as $$
    update ostrel_private.lines set realtime_topic = ostrel_private.new_topic() where id = p_line
$$;

-- The manifest tells the line's devices its topic.
alter function ostrel_private.manifest(ostrel_private.lines, jsonb) rename to manifest_page;

create function ostrel_private.manifest(p_line ostrel_private.lines, p_data jsonb)
returns jsonb
language sql
stable
set search_path = ''
as $$
    select ostrel_private.manifest_page(p_line, p_data)
           || pg_catalog.jsonb_build_object('realtimeTopic', p_line.realtime_topic)
$$;

-- A label as the registration takes it (trimmed, 1 to 100 characters as given); in the stored form.
create function ostrel_private.label_arg(p_data jsonb)
returns text
language plpgsql
immutable
set search_path = ''
as $$
declare
    v_name jsonb := p_data -> 'name';
    v_label text;
begin
    if v_name is null or pg_catalog.jsonb_typeof(v_name) <> 'string' then
        perform ostrel_private.fail(400, 'name must be a string.');
    end if;
    v_label := pg_catalog.btrim(v_name #>> '{}');
    if pg_catalog.length(ostrel_private.stand_in_undone(v_label, pg_catalog.chr(65533))) not between 1 and 100 then
        perform ostrel_private.fail(400, 'The device name must be 1 to 100 characters.');
    end if;
    return v_label;
end;
$$;

-- The label itself when no other device of the line has it, else the first free "<label>-N" (the label
-- shortened where the suffix would take it over 100 characters). The line must be locked.
create function ostrel_private.free_label(p_line uuid, p_device uuid, p_label text)
returns text
language plpgsql
stable
set search_path = ''
as $$
declare
    v_candidate text := p_label;
    v_base text;
    v_suffix text;
    v_keep integer;
    n integer := 1;
begin
    while exists (select 1 from ostrel_private.devices d
                   where d.line_id = p_line and d.id <> p_device and d.name = v_candidate) loop
        n := n + 1;
        v_suffix := '-' || n::text;
        v_base := p_label;
        v_keep := pg_catalog.length(v_base);
        while pg_catalog.length(ostrel_private.stand_in_undone(v_base, pg_catalog.chr(65533)))
                  + pg_catalog.length(v_suffix) > 100 loop
            v_keep := v_keep - 1;
            v_base := pg_catalog.left(p_label, v_keep);
            -- Never cut a stand-in's marker from its code.
            if pg_catalog.right(v_base, 1) = pg_catalog.chr(64976) then
                v_keep := v_keep - 1;
                v_base := pg_catalog.left(p_label, v_keep);
            end if;
        end loop;
        v_candidate := v_base || v_suffix;
    end loop;
    return v_candidate;
end;
$$;

-- A join may ask for a unique label, and the reply of a join that gave a label names the label the
-- device has on the line (a join without one is answered as before). The
-- device's old line, when other devices stay on it, is told that one left and takes a fresh topic.
alter function ostrel_private.join_line(ostrel_private.devices, jsonb) rename to join_line_checked;

create function ostrel_private.join_line(p_device ostrel_private.devices, p_data jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
    v_unique jsonb := p_data -> 'unique';
    v_line uuid;
    v_result jsonb;
    v_name text;
begin
    if v_unique is not null and pg_catalog.jsonb_typeof(v_unique) not in ('boolean', 'null') then
        perform ostrel_private.fail(400, 'unique must be true or false.');
    end if;
    if v_unique = 'true'::jsonb and p_data ? 'name' and pg_catalog.jsonb_typeof(p_data -> 'code') = 'string' then
        -- Both lines locked in id order, as the join itself takes them, so the label chosen stays free.
        perform 1 from ostrel_private.lines l
         where l.id in (p_device.line_id,
                        (select i.line_id from ostrel_private.invites i
                          where i.code_hash = ostrel_private.token_hash(pg_catalog.upper(p_data ->> 'code'))))
         order by l.id
           for update;
        select i.line_id into v_line
          from ostrel_private.invites i
         where i.code_hash = ostrel_private.token_hash(pg_catalog.upper(p_data ->> 'code'))
           and i.used_at is null
           and i.expires_at > pg_catalog.clock_timestamp();
        if v_line is not null and v_line <> p_device.line_id then
            p_data := p_data || pg_catalog.jsonb_build_object(
                'name', ostrel_private.free_label(v_line, p_device.id, ostrel_private.label_arg(p_data)));
        end if;
    end if;
    v_result := ostrel_private.join_line_checked(p_device, p_data);
    if v_result ? 'joined' then
        select d.name, d.line_id into v_name, v_line from ostrel_private.devices d where d.id = p_device.id;
        if v_line <> p_device.line_id
           and exists (select 1 from ostrel_private.lines l where l.id = p_device.line_id) then
            perform ostrel_private.bump(p_device.line_id);
            perform ostrel_private.replace_topic(p_device.line_id);
        end if;
        if p_data ? 'name' then
            v_result := v_result || pg_catalog.jsonb_build_object('name', v_name);
        end if;
    end if;
    return v_result;
end;
$$;

-- `rename` and the fresh topic after a disconnect; every other action as before.
alter function ostrel_private.run_action(text, text, jsonb) rename to run_action_before_rename;

create function ostrel_private.run_action(p_token text, p_action text, p_data jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
    v_device ostrel_private.devices;
    v_label text;
    v_result jsonb;
begin
    if ostrel_private.is_token(p_token) then
        select * into v_device from ostrel_private.devices d
         where d.token_hash = ostrel_private.token_hash(p_token);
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
