-- Less work while a line is locked, the same answers:
--
-- - The line's row changes in place. Every upload, acknowledgement and deletion changes its line's
--   counters and revision; with item_bytes in an index each change was a new row version with new
--   entries in both of the table's indexes (and every look-up of the line by id stepped over the dead
--   ones until a vacuum came). Without it, and with room left on each page, the change stays on its
--   page (a heap-only update): less to write and flush while the line's lock is held. The network's
--   sums in line_growth read item_bytes from the rows instead; they run only when a line's bytes pass
--   a quota step.
-- - The small helpers every upload calls several times are PL/pgSQL instead of SQL. A SQL function
--   with its own search_path is not inlined, and its body was parsed and planned again on every call
--   in every transaction (the limits three times an upload, under the line's lock); a PL/pgSQL
--   function keeps its plans for the session.

drop index ostrel_private.lines_opened_from_idx;
create index lines_opened_from_idx on ostrel_private.lines (opened_from, created_at)
 where opened_from is not null;
-- Room on each page for the row's next versions; the table holds one small row per line.
alter table ostrel_private.lines set (fillfactor = 50);

create or replace function ostrel_private.limit_value(p_name text)
returns bigint
language plpgsql
stable
set search_path = ''
as $$
begin
    return (select l.value from ostrel_private.limits l where l.name = p_name);
end;
$$;

create or replace function ostrel_private.is_token(p_token text)
returns boolean
language plpgsql
immutable
set search_path = ''
as $$
begin
    return p_token is not null and p_token operator(pg_catalog.~) '^[0-9a-f]{64}$';
end;
$$;

create or replace function ostrel_private.token_hash(p_token text)
returns bytea
language plpgsql
immutable
set search_path = ''
as $$
begin
    return pg_catalog.sha256(pg_catalog.convert_to(p_token, 'UTF8'));
end;
$$;

create or replace function ostrel_private.body_in(p_body text)
returns jsonb
language plpgsql
immutable
set search_path = ''
as $$
begin
    return ostrel_private.body_coded(p_body)::jsonb;
end;
$$;

create or replace function ostrel_private.put(p_line ostrel_private.lines, p_data jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
begin
    return ostrel_private.put(p_line, p_data, null);
end;
$$;

create or replace function ostrel_private.manifest(p_line ostrel_private.lines, p_data jsonb)
returns jsonb
language plpgsql
stable
set search_path = ''
as $$
begin
    return ostrel_private.manifest_page(p_line, p_data)
           || pg_catalog.jsonb_build_object('realtimeTopic', p_line.realtime_topic);
end;
$$;

revoke all on all functions in schema ostrel_private from public, anon, authenticated, service_role;

notify pgrst, 'reload schema';
