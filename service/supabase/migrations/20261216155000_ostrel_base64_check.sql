-- The Base64 check without rtrim(): on a multibyte database rtrim() first measures every character of
-- the string, which took seconds on a 43 MB image and pushed uploads of large items past the API
-- role's statement timeout. decode() alone is lenient (it skips blanks and stops at "="), so its
-- result's length is compared with what standard Base64 of that length decodes to: any blank, any "="
-- before the end or more than two of them give a shorter result or an error.
create or replace function ostrel_private.is_base64(p_text text)
returns boolean
language plpgsql
immutable
set search_path = ''
as $$
declare
    v_length constant bigint := pg_catalog.octet_length(p_text);
    v_padding integer := 0;
begin
    if v_length % 4 <> 0 then
        return false;
    end if;
    if p_text like '%==' then
        v_padding := 2;
    elsif p_text like '%=' then
        v_padding := 1;
    end if;
    return pg_catalog.octet_length(pg_catalog.decode(p_text, 'base64')) = v_length / 4 * 3 - v_padding;
exception when others then
    return false; -- decode() names the bad symbol; the caller says which field
end;
$$;

revoke all on function ostrel_private.is_base64(text) from public, anon, authenticated, service_role;
