#!/bin/bash
# tests/shards/kubernetes_test.sh DEPLOY: the Kubernetes manifests of deploy/kubernetes read by
# kubectl itself, offline, and the fields the shards depend on checked: an Indexed Job whose
# completions, parallelism and --shards agree, on the shared claim. Exit 77: kubectl absent.
#
# There is no cluster here: `kubectl apply --dry-run=client` still asks the server for the live
# object, so the manifests go through `kubectl create --dry-run=client`, with a kubeconfig of an
# unreachable server and a discovery cache that names the two kinds used (kubectl reads it
# instead of asking the server).
set -uo pipefail

deploy=$1
command -v kubectl >/dev/null || { echo "SKIPPED: kubectl is not installed"; exit 77; }

work=$(mktemp -d /tmp/zel-kube-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
	echo "FAILED: $*"
	failures=$((failures + 1))
}

cat >"$work/config" <<'EOF'
apiVersion: v1
kind: Config
clusters:
  - name: offline
    cluster:
      server: https://127.0.0.1:9
contexts:
  - name: offline
    context:
      cluster: offline
      user: offline
current-context: offline
users:
  - name: offline
    user:
      token: unused
EOF
cache=$work/cache/discovery/127.0.0.1_9
mkdir -p "$cache/v1" "$cache/batch/v1"
cat >"$cache/servergroups.json" <<'EOF'
{"kind": "APIGroupList", "apiVersion": "v1", "groups": [
 {"name": "", "versions": [{"groupVersion": "v1", "version": "v1"}], "preferredVersion": {"groupVersion": "v1", "version": "v1"}},
 {"name": "batch", "versions": [{"groupVersion": "batch/v1", "version": "v1"}], "preferredVersion": {"groupVersion": "batch/v1", "version": "v1"}}]}
EOF
cat >"$cache/v1/serverresources.json" <<'EOF'
{"kind": "APIResourceList", "groupVersion": "v1", "resources": [{"name": "persistentvolumeclaims",
 "singularName": "persistentvolumeclaim", "namespaced": true, "kind": "PersistentVolumeClaim", "verbs": ["create", "get"]}]}
EOF
cat >"$cache/batch/v1/serverresources.json" <<'EOF'
{"kind": "APIResourceList", "groupVersion": "batch/v1", "resources": [{"name": "jobs", "singularName": "job",
 "namespaced": true, "kind": "Job", "verbs": ["create", "get"]}]}
EOF

# A field of a manifest, as kubectl read it.
field() {
	timeout 30 kubectl --kubeconfig="$work/config" --cache-dir="$work/cache" create --dry-run=client --validate=false \
		-f "$deploy/kubernetes/$1" -o "jsonpath=$2" </dev/null 2>"$work/error"
}

for manifest in pvc.yaml render-job.yaml join-job.yaml; do
	kind=$(field "$manifest" '{.kind}') || fail "kubectl does not take $manifest: $(cat "$work/error")"
	echo "$manifest: $kind"
done

[ "$(field pvc.yaml '{.spec.accessModes[0]}')" = ReadWriteMany ] || fail "the claim is not ReadWriteMany"
claim=$(field pvc.yaml '{.metadata.name}')

job=render-job.yaml
[ "$(field $job '{.spec.completionMode}')" = Indexed ] || fail "the render Job is not Indexed"
completions=$(field $job '{.spec.completions}')
parallelism=$(field $job '{.spec.parallelism}')
[ -n "$completions" ] && [ "$completions" = "$parallelism" ] \
	|| fail "completions ($completions) and parallelism ($parallelism) differ"
command=" $(field $job '{.spec.template.spec.containers[0].command[*]}') "
[[ $command == *" zelrun sequence "* ]] || fail "the render Job does not run zelrun sequence: $command"
[[ $command == *" --shard auto --shards $completions "* ]] \
	|| fail "the render Job does not run --shard auto --shards $completions: $command"
[ "$(field $job '{.spec.template.spec.restartPolicy}')" = Never ] || fail "the render pods are restarted in place"
mount=$(field $job '{.spec.template.spec.containers[0].volumeMounts[0].mountPath}')
volume=$(field $job '{.spec.template.spec.containers[0].volumeMounts[0].name}')
[ "$(field $job "{.spec.template.spec.volumes[?(@.name==\"$volume\")].persistentVolumeClaim.claimName}")" = "$claim" ] \
	|| fail "the render Job's volume is not the claim $claim"
[[ $command == *" --shader-cache $mount/"* ]] || fail "the pods do not share a compile cache on the volume: $command"
[[ $command == *" -o $mount/"* ]] || fail "the frames are not written to the shared volume at $mount: $command"

join=" $(field join-job.yaml '{.spec.template.spec.containers[0].command[*]}') "
[[ $join == *" zelrun join -i $mount/frames/f%05d.png "* ]] && [[ $command == *" -o $mount/frames/f%05d.png "* ]] \
	|| fail "the join Job does not read the frames the render Job writes: $join"
[ "$(field join-job.yaml '{.spec.template.spec.volumes[0].persistentVolumeClaim.claimName}')" = "$claim" ] \
	|| fail "the join Job's volume is not the claim $claim"

# The pods run the image deploy/build-image.sh tags, and never pull it from a registry that
# does not hold it.
built=$(sed -n 's/^tag=//p' "$deploy/build-image.sh")
for manifest in render-job.yaml join-job.yaml; do
	image=$(field $manifest '{.spec.template.spec.containers[0].image}')
	[ -n "$built" ] && [ "$image" = "$built" ] || fail "$manifest runs the image $image, not the one deploy/build-image.sh builds ($built)"
	[ "$(field $manifest '{.spec.template.spec.containers[0].imagePullPolicy}')" = IfNotPresent ] \
		|| fail "$manifest pulls its image even when the node has it"
done

if ((failures)); then
	exit 1
fi
echo PASSED
